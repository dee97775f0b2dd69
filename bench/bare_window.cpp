// The floor for window_bench: the least a Qt widgets program does to show a
// window of the client's size. Frameless, 336 x 562, painted in one colour
// (the blue of the client's title area, which the bench looks for), nothing
// else: no fonts, no pictures, no bus, no files.
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class BareWindow final : public QWidget {
public:
    BareWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        setFixedSize(336, 562);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(0x1c, 0x6c, 0xc4));
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BareWindow window;
    window.show();
    return app.exec();
}
