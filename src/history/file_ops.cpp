// Only in the static library of the unit tests (POE_FILE_OPS_OVERRIDE).
#include "history/file_ops.h"

#ifndef POE_FILE_OPS_OVERRIDE
#error "file_ops.cpp belongs to the build with POE_FILE_OPS_OVERRIDE only"
#endif

namespace poe::history {
namespace {

constinit const FileOps *g_ops = &system_file_ops();

}  // namespace

const FileOps &ops() noexcept
{
	return *g_ops;
}

void set_file_ops_for_testing(const FileOps *table) noexcept
{
	g_ops = table ? table : &system_file_ops();
}

}  // namespace poe::history
