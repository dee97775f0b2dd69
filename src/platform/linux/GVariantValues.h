#pragma once

// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include <glib.h>
// clang-format on

#include <QVariant>
#include <memory>

namespace korvan {

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
// A GVariant we hold a reference to.
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A D-Bus value as Qt sees it, for the few types NetworkManager answers with:
// numbers, texts and paths, byte arrays (SSIDs), string and path arrays, and
// dictionaries of those. Anything else is an invalid QVariant.
QVariant toQVariant(GVariant* v);

// The first value of a reply tuple (invalid for none).
QVariant firstOf(const Variant& reply);

} // namespace korvan
