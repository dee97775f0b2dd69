#include "core/QtNotes.h"

#include <QString>
#include <QtGlobal>

namespace korvan {

namespace {

QtMessageHandler previousHandler = nullptr;

void FilterNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg &&
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void DropRuntimeFolderNote() {
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(FilterNotes);
}

} // namespace korvan
