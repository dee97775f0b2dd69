#pragma once

// A real Wayland compositor for end-to-end tests: weston, with the pixman
// renderer so that it draws without a GPU.
//
// Two backends serve: the headless one (no input devices, no X at all) shows
// that the client starts, paints and behaves on a Wayland desktop without an
// X server; the X11 one puts the compositor's output in a window of the
// test's own X server, where xdotool's mouse and keyboard reach it, and
// weston hands them on to its Wayland clients as a desktop's input devices
// would. Weston has no protocol for a client to inject input and its test
// plugin is not shipped by Debian, so the X11 backend is the way a test can
// click and type into a Wayland client through the compositor's real input
// path.
//
// Screenshots go through the compositor (weston-screenshooter, allowed by
// --debug): what the compositor shows, not what the client thinks it drew.

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace korvan::test {

class Weston {
public:
    enum class Backend { Headless, X11 };
    // The compositor's output.
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;
    // The desktop behind the windows: one flat colour, so that a window is
    // where the screenshot is not this colour.
    static constexpr QRgb kBackground = 0xff204060;

    Weston() = default;
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // False with *error set when the compositor did not come up. The X11
    // backend needs DISPLAY (scripts/with-xvfb). At an output scale of 2
    // (a HiDPI screen) the output has twice as many pixels each way, so
    // that it holds as much as at 1.
    bool start(Backend backend, QString* error, int scale = 1);

    // What a client of this compositor needs: WAYLAND_DISPLAY and its
    // XDG_RUNTIME_DIR, and no X display.
    void applyTo(QProcessEnvironment* env) const;

    // The whole output through the compositor; null when it failed.
    QImage screenshot() const;

    // The window on the output: the bounding box of what is not the
    // background, in output coordinates; nullopt when nothing is shown.
    static std::optional<QRect> windowArea(const QImage& shot);

    // Input through the X11 backend: a click at an output position, and
    // typing into whatever has the keyboard focus.
    void click(QPoint at) const;
    // Presses at an output position, moves by `by` in two steps, releases.
    void drag(QPoint from, QPoint by) const;
    void moveTo(QPoint at) const;
    void type(const QString& text) const;
    void key(const QString& keys) const;

    QString log() const;

private:
    QTemporaryDir runtime_;
    QString socket_ = QStringLiteral("korvan-wl");
    QProcess process_;
    unsigned long xWindow_ = 0;
};

} // namespace korvan::test
