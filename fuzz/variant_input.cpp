/*
 * Builds a GVariant from raw fuzz bytes, giving null for input whose type cannot be used.
 */
#include "variant_input.h"

#include <cstring>
#include <string>

namespace fuzz {

GVariant *variant_from_input(const uint8_t *data, size_t size, const char *default_type)
{
	const auto *text = reinterpret_cast<const char *>(data);
	const void *nul = std::memchr(text, '\0', size);
	if (!nul)
		return nullptr;
	const size_t type_length = static_cast<const char *>(nul) - text;
	const std::string type = type_length ? std::string(text, type_length) : default_type;
	if (!g_variant_type_string_is_valid(type.c_str()))
		return nullptr;
	const GVariantType *variant_type = G_VARIANT_TYPE(type.c_str());
	// An indefinite type such as "a*" is a valid type string, but no value can be built of it.
	if (!g_variant_type_is_definite(variant_type))
		return nullptr;
	g_autoptr(GBytes) bytes = g_bytes_new(text + type_length + 1, size - type_length - 1);
	// The new value is floating; sinking it gives the caller a reference to release.
	return g_variant_ref_sink(g_variant_new_from_bytes(variant_type, bytes, FALSE));
}

}  // namespace fuzz
