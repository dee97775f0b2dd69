#include "ui/Controls.h"

#include "browser/EngineView.h"
#include "browser/WebEngineModule.h"
#include "core/Errors.h"
#include "core/InstallLayout.h"
#include "pictures/BakedPicture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResource>
#include <png.h>
#include <sys/stat.h>

namespace korvan {

namespace {

QString& sharedSkinFolder() {
    static QString folder;
    return folder;
}

} // namespace

void SetSharedSkinFolder(const QString& dataDir) {
    sharedSkinFolder() = dataDir;
}

QString SkinFilePath(const QString& relativePath) {
    return ResolveSkinFile(relativePath, sharedSkinFolder());
}

QString PicturePath(const QString& file) {
    return SkinFilePath(QStringLiteral("images/") + file);
}

namespace {

// What identifies a file's content without reading it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

struct CachedPicture {
    FileStamp stamp;
    QPixmap picture;
};

// Skin pictures already decoded, by file: the tab and toolbar pictures are
// loaded again on every change of tab (and twice during the start), the
// signal bars every 20 s. A file replaced or changed on disk since is read
// again, so a skin swapped while the client runs still shows. Holds at most
// one picture per skin file; the compiled-in pictures never change.
QHash<QString, CachedPicture>& PictureCache() {
    static QHash<QString, CachedPicture> cache;
    return cache;
}

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// A PNG file read with libpng (which Qt's own reader uses too) into
// premultiplied ARGB: QImageReader first loads every image plugin of Qt's
// to ask whether it would rather read the file, even for a PNG, and that
// costs more than decoding a skin's small pictures. Null with *error set
// when the file is not a whole PNG.
QImage DecodePng(const QByteArray& data, QString* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    const auto fail = [&png, error](const QString& why) {
        if (error)
            *error = why;
        png_image_free(&png);
        return QImage();
    };
    if (!png_image_begin_read_from_memory(&png, data.constData(), size_t(data.size())))
        return fail(QString::fromLatin1(png.message));
    // Far past any skin picture or banner; keeps a lying header from
    // asking for gigabytes.
    if (png.width == 0 || png.height == 0 || png.width > 8192 || png.height > 8192)
        return fail(QStringLiteral("图片尺寸无效（%1 x %2）").arg(png.width).arg(png.height));
    png.format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    QImage image(int(png.width), int(png.height), QImage::Format_ARGB32);
    if (image.isNull())
        return fail(QStringLiteral("内存不足"));
    if (!png_image_finish_read(&png, nullptr, image.bits(), int(image.bytesPerLine()), nullptr))
        return fail(QString::fromLatin1(png.message));
    png_image_free(&png);
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

QPixmap DecodePicture(const QString& path, QString* error) {
    // The compiled-in design pictures are stored decoded (pictures/BakedPicture.h).
    if (path.startsWith(QLatin1String(":/"))) {
        const QResource resource(path);
        if (resource.compressionAlgorithm() == QResource::NoCompression) {
            if (const QImage baked = BakedPicture(resource.data(), resource.size());
                !baked.isNull())
                return QPixmap::fromImage(baked);
        }
    }
    if (!path.startsWith(QLatin1String(":/"))) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.peek(8) == QByteArray(kPngSignature, 8)) {
            QImage image = DecodePng(file.readAll(), error);
            return image.isNull() ? QPixmap() : QPixmap::fromImage(std::move(image));
        }
    }
    QImageReader reader(path);
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    return QPixmap::fromImage(std::move(image));
}

QPixmap ReadPicture(const QString& path, QString* error) {
    FileStamp stamp;
    QString key = path;
    if (!path.startsWith(QLatin1String(":/"))) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return DecodePicture(path, error); // says why it cannot be read
        stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
        key = QDir::current().absoluteFilePath(path);
    }
    QHash<QString, CachedPicture>& cache = PictureCache();
    if (const auto it = cache.constFind(key); it != cache.cend() && it->stamp == stamp)
        return it->picture;
    QPixmap picture = DecodePicture(path, error);
    if (picture.isNull())
        cache.remove(key);
    else
        cache.insert(key, {stamp, picture});
    return picture;
}

} // namespace

QPixmap DesignPicture(const QString& file) {
    QPixmap picture = ReadPicture(QStringLiteral(":/design/") + file, nullptr);
    if (picture.isNull())
        picture = ReadPicture(PicturePath(file), nullptr);
    return picture;
}

QString TwinPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)
        return path + QStringLiteral("@2x");
    return path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

QPixmap TwinPicture(const QString& path, QSize size) {
    const QString twin = TwinPath(path);
    // Looked up before it is read: a skin without twins must not cost a
    // reader's search through Qt's image plugins at every paint.
    const bool exists =
        twin.startsWith(QLatin1String(":/")) ? QResource(twin).isValid() : QFileInfo::exists(twin);
    if (!exists)
        return {};
    QPixmap picture = ReadPicture(twin, nullptr);
    // A twin of another size would move what the design placed.
    if (picture.size() != size * 2)
        return {};
    return picture;
}

TImage::TImage(QWidget* parent, const char* name, int left, int top, int width, int height)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(name));
    setGeometry(left, top, width, height);
}

namespace {

// Tells the windows whether the keyboard or the mouse was used last: a key
// going down in a window shows its focus mark, a mouse button hides it.
// Kept in the window's WA_KeyboardFocusChange, which Qt's own styles read
// for the same purpose (the feedback panel's push button).
class KeyboardUseWatch final : public QObject {
public:
    static void Install() {
        static bool installed = false;
        if (!installed && qApp) {
            installed = true;
            qApp->installEventFilter(new KeyboardUseWatch(qApp));
        }
    }
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::MouseButtonPress) &&
            watched->isWidgetType()) {
            QWidget* window = static_cast<QWidget*>(watched)->window();
            const bool keyboard = type == QEvent::KeyPress;
            if (window->testAttribute(Qt::WA_KeyboardFocusChange) != keyboard) {
                window->setAttribute(Qt::WA_KeyboardFocusChange, keyboard);
                if (QWidget* focus = window->focusWidget())
                    focus->update();
            }
        }
        return false;
    }
};

} // namespace

bool KeyboardFocusShown(const QWidget* widget) {
    return widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void PaintFocusMark(QPainter& painter, const QRect& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRect r = rect.adjusted(1, 1, -2, -2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255), 1));
    painter.drawRect(r);
    // The skin's dark blue of the tab row, in dots over the white line.
    QPen dots(QColor(0x1f, 0x2b, 0x3d), 1, Qt::CustomDashLine);
    dots.setDashPattern({1, 1});
    painter.setPen(dots);
    painter.drawRect(r);
    painter.restore();
}

void TImage::SetKind(Kind kind) {
    kind_ = kind;
    const bool acts = kind == Kind::Button || kind == Kind::Tab || kind == Kind::CheckBox;
    setFocusPolicy(acts ? Qt::TabFocus : Qt::NoFocus);
    if (acts)
        KeyboardUseWatch::Install();
}

void TImage::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    const bool space = key == Qt::Key_Space;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // A check box ticks with Space; Enter goes on to its panel, where the
    // logon panel signs on, as Enter does in a dialog.
    const bool acts = kind_ == Kind::CheckBox
                          ? space
                          : (kind_ == Kind::Button || kind_ == Kind::Tab) && (space || enter);
    if (!acts || (e->modifiers() & ~Qt::KeypadModifier) != 0) {
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
    // A held key clicks once.
    if (!e->isAutoRepeat())
        emit clicked();
}

void TImage::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}

void TImage::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

void TImage::LoadFromFile(const QString& file) {
    const QString path = PicturePath(file);
    QString why;
    QPixmap picture = ReadPicture(path, &why);
    if (picture.isNull())
        throw KorvanError(QStringLiteral("无法读取图片文件“%1”：%2")
                              .arg(QDir::current().absoluteFilePath(path), why));
    SetPicture(picture);
    pictureFile_ = file;
    // The twin from the same folder only: a skin of the user's own without
    // twins must not show the installed skin's pictures on HiDPI screens.
    source_ = path;
}

void TImage::LoadPngFile(const QString& path) {
    QString why;
    QPixmap picture;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
    } else if (file.peek(8) != QByteArray(kPngSignature, 8)) {
        why = QStringLiteral("不是PNG图片");
    } else {
        // A download: read once, not kept in the skin's cache.
        QImage image = DecodePng(file.readAll(), &why);
        if (!image.isNull())
            picture = QPixmap::fromImage(std::move(image));
    }
    if (picture.isNull())
        throw KorvanError(QStringLiteral("无法读取图片文件“%1”：%2")
                              .arg(QDir::current().absoluteFilePath(path), why));
    SetPicture(picture);
    pictureFile_ = path;
}

void TImage::LoadDesignPicture(const QString& file) {
    pictureFile_.clear();
    design_ = file;
    picture_ = QPixmap();
    source_.clear();
    twin_ = QPixmap();
    twinRead_ = false;
    // A control sized by its picture needs it now; any other is decoded
    // when first painted or asked for, so the pictures of hidden panels
    // cost nothing until they are shown, and one replaced before the first
    // paint is never decoded.
    if (autoSize_)
        Picture();
    update();
}

const QPixmap& TImage::Picture() const {
    if (!design_.isEmpty()) {
        // The design's pictures are compiled into the program; the skin
        // folder is the fallback for a build without them. A missing file
        // leaves the control blank.
        const QString compiled = QStringLiteral(":/design/") + design_;
        QPixmap picture = ReadPicture(compiled, nullptr);
        source_ = compiled;
        if (picture.isNull()) {
            source_ = PicturePath(design_);
            picture = ReadPicture(source_, nullptr);
        }
        design_.clear();
        // Not through SetPicture: this runs inside a paint, which must not
        // ask for another. (Controls sized by their picture decode it at
        // once, so nothing moves here.)
        picture_ = picture;
    }
    return picture_;
}

const QPixmap& TImage::PictureFor(qreal devicePixelRatio) const {
    const QPixmap& picture = Picture();
    // At one device pixel per pixel (or less) the 1x picture, and the twin
    // is never read: a 1x start decodes nothing more than before. Above it
    // the 2x twin, drawn down by Qt for 1.25 to 1.75: sharper than the 1x
    // picture drawn up, and one set of artwork instead of four.
    if (devicePixelRatio <= 1.0 || picture.isNull() || source_.isEmpty())
        return picture;
    if (!twinRead_) {
        twin_ = TwinPicture(source_, picture.size());
        twinRead_ = true;
    }
    return twin_.isNull() ? picture : twin_;
}

void TImage::SetPicture(const QPixmap& picture) {
    design_.clear();
    // Whoever sets a picture names its source afterwards (LoadFromFile); a
    // picture set as it is (the downloaded banner) has no twin.
    source_.clear();
    twin_ = QPixmap();
    twinRead_ = false;
    picture_ = picture;
    if (autoSize_ && !picture_.isNull())
        resize(picture_.deviceIndependentSize().toSize());
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    const QPixmap& picture = Picture();
    if (picture.isNull())
        return;
    const QPixmap& drawn = PictureFor(devicePixelRatioF());
    QPainter p(this);
    if (stretch_) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(rect(), drawn);
    } else if (&drawn != &picture) {
        // The twin into the 1x picture's place: pixel for pixel at 2, drawn
        // down smoothly at the fractional ratios.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(QRect(QPoint(0, 0), picture.size()), drawn);
    } else {
        p.drawPixmap(0, 0, picture);
    }
    if (hasFocus() && KeyboardFocusShown(this))
        PaintFocusMark(p, rect());
}

void TImage::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        pressed_ = true;
    e->accept();
    emit mouseDown(e->button(), e->globalPosition().toPoint());
}

void TImage::mouseReleaseEvent(QMouseEvent* e) {
    // A click is a press and a release of the left button over the control.
    const bool click =
        pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    e->accept();
    if (click)
        emit clicked();
}

void TImage::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    emit mouseMoved(e->buttons(), e->globalPosition().toPoint());
}

void TImage::enterEvent(QEnterEvent*) {
    emit mouseEnter();
}
void TImage::leaveEvent(QEvent*) {
    emit mouseLeave();
}

TPanel::TPanel(QWidget* parent, const char* name, bool bevel) : QFrame(parent) {
    setObjectName(QString::fromLatin1(name));
    if (bevel) {
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        setLineWidth(1);
    }
    hide();
}

namespace {

class GaugeLayerWidget final : public QWidget {
public:
    explicit GaugeLayerWidget(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("GaugeLayer"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    TNetPanel::PaintHook hook;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!hook)
            return;
        QPainter p(this);
        // A paint event has nobody to report to; the gauge reports its own
        // failures where it computes them.
        try {
            hook(p);
        } catch (...) {
        }
    }
};

} // namespace

TNetPanel::TNetPanel(QWidget* parent, const char* name)
    : TPanel(parent, name, true), layer_(new GaugeLayerWidget(this)) {
    layer_->setGeometry(rect());
}

void TNetPanel::SetPaintHook(PaintHook hook) {
    static_cast<GaugeLayerWidget*>(layer_)->hook = std::move(hook);
    layer_->update();
}

void TNetPanel::StackGaugeLayerAbove(QWidget* background) {
    // Bottom of the stack: the background, then the layer, then the rest.
    layer_->lower();
    background->lower();
}

void TNetPanel::resizeEvent(QResizeEvent* e) {
    TPanel::resizeEvent(e);
    layer_->setGeometry(rect());
}

TBrowserBox::TBrowserBox(QWidget* parent, const char* name) : QWidget(parent) {
    setObjectName(QString::fromLatin1(name));
}

EngineView* TBrowserBox::EnsureView() {
    if (!viewWidget_) {
        view_ = CreateEngineView(this);
        viewWidget_ = view_->widget();
        viewWidget_->setObjectName(objectName() + QStringLiteral("View"));
        viewWidget_->setGeometry(rect());
        viewWidget_->show();
    }
    return view_;
}

void TBrowserBox::Navigate(const QUrl& url) {
    requested_ = url;
    try {
        EnsureView()->load(url);
    } catch (const KorvanError& e) {
        if (!problem_) {
            problem_ = new QLabel(this);
            problem_->setWordWrap(true);
            problem_->setAlignment(Qt::AlignCenter);
            problem_->setGeometry(rect());
        }
        problem_->setText(e.message());
        problem_->show();
    }
}

void TBrowserBox::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (viewWidget_)
        viewWidget_->setGeometry(rect());
    if (problem_)
        problem_->setGeometry(rect());
}

} // namespace korvan
