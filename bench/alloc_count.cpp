#include "alloc_count.h"

#include <malloc.h>
#include <stdlib.h>

#include <cerrno>
#include <cstddef>

namespace bench {

#ifdef POE_BENCH_COUNT_ALLOCATIONS
namespace {

thread_local bool t_counting = false;
thread_local long t_count = 0;

}  // namespace

bool allocations_counted()
{
	return true;
}

void start_counting()
{
	t_count = 0;
	t_counting = true;
}

long stop_counting()
{
	t_counting = false;
	return t_count;
}

inline void count_one()
{
	if (t_counting)
		++t_count;
}

}  // namespace bench

extern "C" {

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);

void *malloc(size_t size) noexcept
{
	bench::count_one();
	return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept
{
	bench::count_one();
	return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) noexcept
{
	bench::count_one();
	return __libc_realloc(pointer, size);
}

void free(void *pointer) noexcept
{
	__libc_free(pointer);
}

void *memalign(size_t alignment, size_t size) noexcept
{
	bench::count_one();
	return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept
{
	bench::count_one();
	return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) noexcept
{
	bench::count_one();
	if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
		return EINVAL;
	void *pointer = __libc_memalign(alignment, size);
	if (!pointer && size)
		return ENOMEM;
	*out = pointer;
	return 0;
}

}  // extern "C"

#else

bool allocations_counted()
{
	return false;
}

void start_counting() {}

long stop_counting()
{
	return 0;
}

}  // namespace bench

#endif
