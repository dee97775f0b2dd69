#include "platform/linux/GVariantValues.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantMap>

namespace korvan {

namespace {

QString text(GVariant* v) {
    return QString::fromUtf8(g_variant_get_string(v, nullptr));
}

} // namespace

QVariant toQVariant(GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        const Variant inner(g_variant_get_variant(v));
        return toQVariant(inner.get());
    }
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
        return bool(g_variant_get_boolean(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTE))
        return uint(g_variant_get_byte(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
        return int(g_variant_get_int32(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
        return uint(g_variant_get_uint32(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64))
        return qint64(g_variant_get_int64(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64))
        return quint64(g_variant_get_uint64(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        return text(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_variant_get_fixed_array(v, &size, 1));
        return QByteArray(data, static_cast<qsizetype>(size));
    }
    if (g_variant_is_of_type(v, G_VARIANT_TYPE("a{s*}"))) {
        QVariantMap map;
        GVariantIter it;
        g_variant_iter_init(&it, v);
        while (GVariant* entry = g_variant_iter_next_value(&it)) {
            const Variant key(g_variant_get_child_value(entry, 0));
            const Variant value(g_variant_get_child_value(entry, 1));
            map.insert(text(key.get()), toQVariant(value.get()));
            g_variant_unref(entry);
        }
        return map;
    }
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY) ||
        g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
        QStringList list;
        GVariantIter it;
        g_variant_iter_init(&it, v);
        while (GVariant* item = g_variant_iter_next_value(&it)) {
            list << text(item);
            g_variant_unref(item);
        }
        return list;
    }
    return {};
}

QVariant firstOf(const Variant& reply) {
    if (!reply || g_variant_n_children(reply.get()) == 0)
        return {};
    const Variant first(g_variant_get_child_value(reply.get(), 0));
    return toQVariant(first.get());
}

} // namespace korvan
