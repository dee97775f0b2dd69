// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include <libsecret/secret.h>
#include "platform/linux/GioWait.h"
// clang-format on

#include "services/LibsecretStore.h"

#include "core/Errors.h"
#include "core/SecretWipe.h"

#include <QFileInfo>
#include <memory>
#include <vector>

namespace korvan {

const QString LibsecretStore::kLocked = QStringLiteral("密钥环已锁定");
const QString LibsecretStore::kNoAnswer = QStringLiteral("密钥服务没有在时限内响应");

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.korvan.Password",
        SECRET_SCHEMA_NONE,
        {{"userdat", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &s;
}

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T> using Object = std::unique_ptr<T, ObjectUnref>;

// The items a search found, owned, split by whether they are locked.
struct Found {
    GList* items = nullptr;
    std::vector<SecretItem*> unlocked;
    bool anyLocked = false;
    ~Found() { g_list_free_full(items, g_object_unref); }
};

// One call of the store: its deadline, and the text its failures begin with.
class StoreCall {
public:
    StoreCall(const char* what, std::chrono::milliseconds limit)
        : what_(QString::fromUtf8(what)), deadline_(limit) {}

    [[noreturn]] void fail(const QString& reason) const { throw KorvanError(what_ + reason); }

    // Runs one asynchronous libsecret step within the call's deadline:
    // `start(cancellable, callback, data)`, then `finish(result, &error)`.
    template <typename Start, typename Finish> auto step(Start start, Finish finish) const {
        GioWait op(deadline_);
        start(op.cancellable(), GioWait::ready, op.data());
        GAsyncResult* result = op.wait();
        if (!result)
            fail(LibsecretStore::kNoAnswer);
        GError* error = nullptr;
        auto value = finish(result, &error);
        if (error)
            fail(error);
        return value;
    }

    // The Secret Service with a session for passing secrets.
    Object<SecretService> service() const {
        sessionBus();
        Object<SecretService> service(
            step([](GCancellable* c, GAsyncReadyCallback cb,
                    gpointer d) { secret_service_get(SECRET_SERVICE_OPEN_SESSION, c, cb, d); },
                 [](GAsyncResult* r, GError** e) { return secret_service_get_finish(r, e); }));
        return service;
    }

    // Every item of ours for the key, locked ones included: searching never
    // unlocks (that would prompt).
    void search(SecretService* service, const QString& key, Found* out) const {
        const QByteArray k = key.toUtf8();
        GHashTable* attributes =
            secret_attributes_build(schema(), "userdat", k.constData(), nullptr);
        out->items = step(
            [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_service_search(service, schema(), attributes, SECRET_SEARCH_ALL, c, cb, d);
            },
            [&](GAsyncResult* r, GError** e) {
                return secret_service_search_finish(service, r, e);
            });
        g_hash_table_unref(attributes);
        for (GList* l = out->items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item))
                out->anyLocked = true;
            else
                out->unlocked.push_back(item);
        }
    }

private:
    // The session bus, connected once for the process (libsecret then finds
    // GIO's shared connection made). Its making is never cancelled: GIO would
    // hand the cancelled connection to every later caller, failing them at
    // once. A bus that does not answer keeps it pending while each call gives
    // up at its own deadline; once the bus answers, calls go through again.
    void sessionBus() const {
        static GDBusConnection* bus = nullptr;
        if (bus && g_dbus_connection_is_closed(bus)) {
            // Gone with the session's bus: connect anew next time.
            secret_service_disconnect();
            g_object_unref(bus);
            bus = nullptr;
        }
        if (bus)
            return;
        // Without an address GIO would start a bus of its own (dbus-launch)
        // and wait for it.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
            (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
            fail(QStringLiteral("没有会话总线"));
        bus = step([](GCancellable*, GAsyncReadyCallback cb,
                      gpointer d) { g_bus_get(G_BUS_TYPE_SESSION, nullptr, cb, d); },
                   [](GAsyncResult* r, GError** e) { return g_bus_get_finish(r, e); });
        // A session bus that goes away must end a call, not the program.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    }

    [[noreturn]] void fail(GError* error) const {
        const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
        const QString why = locked ? LibsecretStore::kLocked : GErrorText(error);
        g_error_free(error);
        fail(why.isEmpty() ? QStringLiteral("密钥服务不可用") : why);
    }

    QString what_;
    QDeadlineTimer deadline_;
};

} // namespace

void LibsecretStore::Store(const QString& key, const QString& secret) {
    const StoreCall call("保存密码失败：", callLimit_);
    const Object<SecretService> service = call.service();
    const Object<SecretCollection> collection(call.step(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT,
                                        SECRET_COLLECTION_NONE, c, cb, d);
        },
        [](GAsyncResult* r, GError** e) { return secret_collection_for_alias_finish(r, e); }));
    // Making one would prompt for its password.
    if (!collection)
        call.fail(QStringLiteral("没有默认密钥环"));
    if (secret_collection_get_locked(collection.get()))
        call.fail(kLocked);

    const QByteArray k = key.toUtf8();
    QByteArray s = secret.toUtf8();
    GHashTable* attributes = secret_attributes_build(schema(), "userdat", k.constData(), nullptr);
    // libsecret keeps its copy in memory of its own that it wipes; ours goes
    // at once.
    SecretValue* value = secret_value_new(s.constData(), s.size(), "text/plain");
    WipeSecret(s);
    const auto release = [&] {
        g_hash_table_unref(attributes);
        secret_value_unref(value);
    };
    try {
        const Object<SecretItem> item(call.step(
            [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_item_create(collection.get(), schema(), attributes,
                                   "Korvan: remembered password", value, SECRET_ITEM_CREATE_REPLACE,
                                   c, cb, d);
            },
            [](GAsyncResult* r, GError** e) { return secret_item_create_finish(r, e); }));
    } catch (...) {
        release();
        throw;
    }
    release();
}

std::optional<QString> LibsecretStore::Lookup(const QString& key) {
    const StoreCall call("读取密码失败：", callLimit_);
    const Object<SecretService> service = call.service();
    Found found;
    call.search(service.get(), key, &found);
    for (SecretItem* item : found.unlocked) {
        call.step([&](GCancellable* c, GAsyncReadyCallback cb,
                      gpointer d) { secret_item_load_secret(item, c, cb, d); },
                  [&](GAsyncResult* r, GError** e) {
                      return secret_item_load_secret_finish(item, r, e);
                  });
        if (SecretValue* value = secret_item_get_secret(item)) {
            const QString text = QString::fromUtf8(secret_value_get_text(value));
            secret_value_unref(value);
            return text;
        }
    }
    if (found.anyLocked)
        call.fail(kLocked);
    return std::nullopt;
}

void LibsecretStore::Remove(const QString& key) {
    const StoreCall call("删除密码失败：", callLimit_);
    const Object<SecretService> service = call.service();
    Found found;
    call.search(service.get(), key, &found);
    for (SecretItem* item : found.unlocked)
        call.step(
            [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_item_delete(item, c, cb, d);
            },
            [&](GAsyncResult* r, GError** e) { return secret_item_delete_finish(item, r, e); });
    // libsecret's own clear skips these without a word.
    if (found.anyLocked)
        call.fail(kLocked + QStringLiteral("，已保存的密码未能删除"));
}

} // namespace korvan
