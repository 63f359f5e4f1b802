// Fuzz input read as a GVariant of any type: the type string up to the
// first NUL (empty: the type the code expects), then the serialized bytes,
// which GLib reads as untrusted data.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// A new reference, or null when the input holds no valid definite type.
GVariant *variant_from_input(const uint8_t *data, size_t size, const char *default_type);

}  // namespace fuzz
