#include "platform/linux/GioWait.h"

#include <QString>
#include <limits>

namespace korvan {

namespace {

// Where our operations complete; never the context the window's events run on.
GMainContext* privateContext() {
    static GMainContext* const context = g_main_context_new();
    return context;
}

} // namespace

// Shared between the waiter and the callback: whoever is left frees it.
struct GioWait::Pending {
    GCancellable* cancellable = g_cancellable_new();
    GAsyncResult* result = nullptr;
    bool done = false;
    bool abandoned = false;
    ~Pending() {
        if (result)
            g_object_unref(result);
        g_object_unref(cancellable);
    }
};

GioWait::GioWait(const QDeadlineTimer& deadline) : pending_(new Pending), deadline_(deadline) {
    // Operations given up before have mostly completed by now (cancelled);
    // dropping them first releases what they held, such as a bus connection
    // that never finished and that would otherwise be handed out again.
    while (g_main_context_iteration(privateContext(), FALSE)) {
    }
    g_main_context_push_thread_default(privateContext());
}

GioWait::~GioWait() {
    if (pending_->done) {
        delete pending_;
    } else {
        // The callback still comes (cancelled, or with a result nobody
        // wants) and frees what is left.
        pending_->abandoned = true;
        g_cancellable_cancel(pending_->cancellable);
    }
    g_main_context_pop_thread_default(privateContext());
}

GCancellable* GioWait::cancellable() const {
    return pending_->cancellable;
}

gpointer GioWait::data() const {
    return pending_;
}

void GioWait::ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->abandoned) {
        delete pending;
        return;
    }
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
    pending->done = true;
}

GAsyncResult* GioWait::wait() {
    if (iterateUntil(deadline_))
        return pending_->result;
    // Given up. A cancelled operation finishes promptly; letting it finish
    // here releases what it holds (GIO hands a bus connection whose making
    // was cancelled to the next caller, which then fails at once).
    g_cancellable_cancel(pending_->cancellable);
    iterateUntil(QDeadlineTimer(kCancelGraceMs));
    return nullptr;
}

bool GioWait::iterateUntil(const QDeadlineTimer& deadline) {
    GMainContext* context = privateContext();
    while (!pending_->done) {
        const int left = RemainingMs(deadline);
        if (left == 0)
            return false;
        // Wakes the iteration at the deadline if nothing completes before.
        GSource* alarm = g_timeout_source_new(static_cast<guint>(left));
        g_source_set_callback(
            alarm, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(alarm, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(alarm);
        g_source_unref(alarm);
    }
    return true;
}

int RemainingMs(const QDeadlineTimer& deadline) {
    if (deadline.isForever())
        return std::numeric_limits<int>::max();
    const qint64 left = deadline.remainingTime();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<qint64>(left, std::numeric_limits<int>::max()));
}

QString GErrorText(const GError* error) {
    return error && error->message ? QString::fromUtf8(error->message) : QString();
}

} // namespace korvan
