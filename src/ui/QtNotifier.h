#pragma once

#include "core/Notifier.h"

class QWidget;

namespace korvan {

// Message boxes over QMessageBox.
class QtNotifier final : public Notifier {
public:
    explicit QtNotifier(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }
    void showMessage(const QString& text) override;
    void warn(const QString& text) override;
    void showError(const QString& text) override;

private:
    QWidget* owner_;
};

} // namespace korvan
