#pragma once

#include <QFrame>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class QPainter;
class QLabel;

namespace korvan {

class EngineView;

// The shared data folder whose images/ holds the installed pictures, where a
// picture missing from the working folder is looked up. Set once by main;
// empty (the window tests): the working folder only.
void SetSharedSkinFolder(const QString& dataDir);

// The file to read for a skin file named as the design names it
// ("images/x.png"): the working folder's copy first, so a distributor's or a
// user's own skin wins, then the installed one. When neither exists, the
// relative name, so errors name the working folder's file.
QString SkinFilePath(const QString& relativePath);

// A picture of the skin by its file name: SkinFilePath("images/" + file).
QString PicturePath(const QString& file);

// A picture of the window design (compiled in, else the skin folder's),
// decoded once; null when neither can be read.
QPixmap DesignPicture(const QString& file);

// The name of a picture's twin for screens of two device pixels per pixel:
// "images/x.png" -> "images/x@2x.png", as Qt names them.
QString TwinPath(const QString& path);
// The twin of the picture read from `path` (a file or a compiled-in
// picture) when it exists and is exactly twice `size`; null otherwise.
QPixmap TwinPicture(const QString& path, QSize size);

// A picture control: shows one picture, reports clicks, mouse moves and
// hovering, and keeps a Tag (the picture check boxes keep their state there).
class TImage final : public QWidget {
    Q_OBJECT
public:
    // What the picture is to the keyboard and to screen readers. A picture
    // that acts (a button, a tab, a check box) is reached with Tab, never by
    // a click, so the mouse user's look never shows a focus mark.
    enum class Kind {
        Picture,  // decoration: no focus, hidden from screen readers
        Graphic,  // shows something worth reading (its accessible name)
        Button,   // Enter or Space clicks it
        Tab,      // a button among the tabs; the arrow keys move between tabs
        CheckBox, // Space clicks it; its Tag is the checked state
    };

    TImage(QWidget* parent, const char* name, int left, int top, int width, int height);

    void SetKind(Kind kind);
    Kind GetKind() const { return kind_; }

    // Loads images/<file>; throws KorvanError when the file cannot be read,
    // and then the control keeps its previous picture.
    void LoadFromFile(const QString& file);
    // Loads a PNG picture by its path (absolute, or relative to the working
    // directory): the downloaded banner. A file that is missing or is not a
    // PNG picture raises KorvanError and the control keeps its picture.
    void LoadPngFile(const QString& path);
    // The first look from the window design, decoded when first needed. A
    // missing file leaves the control blank: the window must come up
    // whatever the skin folder holds.
    void LoadDesignPicture(const QString& file);
    void SetPicture(const QPixmap& picture);

    // The picture file last loaded (empty for the design picture); lets the
    // tests see which look a button has.
    const QString& PictureFile() const { return pictureFile_; }
    // The picture at one device pixel per pixel; its size is the control's
    // size in the design.
    const QPixmap& Picture() const;
    // What the control draws on a screen of `devicePixelRatio`: above 1 the
    // picture's 2x twin where it has one (read then, not before), else
    // Picture().
    const QPixmap& PictureFor(qreal devicePixelRatio) const;

    // Sizes the control to its picture (the background and the signal bars).
    void SetAutoSize(bool on) { autoSize_ = on; }
    // Scales the picture to the control instead of drawing it at its own size.
    void SetStretch(bool on) { stretch_ = on; }

    int Tag = 0;

signals:
    void clicked();
    void mouseEnter();
    void mouseLeave();
    // A button went down over the control.
    void mouseDown(Qt::MouseButton button, QPoint globalPos);
    // Mouse moved over the control; `buttons` are the buttons held.
    void mouseMoved(Qt::MouseButtons buttons, QPoint globalPos);

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    mutable QPixmap picture_;
    QString pictureFile_;
    // A design picture not decoded yet (LoadDesignPicture).
    mutable QString design_;
    // Where the picture was read from, for its twin; empty for a picture
    // set as it is.
    mutable QString source_;
    mutable QPixmap twin_;
    mutable bool twinRead_ = false;
    bool autoSize_ = false;
    bool stretch_ = false;
    bool pressed_ = false;
    Kind kind_ = Kind::Picture;
};

// True while the keyboard is what moves the focus in `widget`'s window: a
// key went down there since the last press of a mouse button. The focus
// mark shows only then.
bool KeyboardFocusShown(const QWidget* widget);

// Draws the focus mark of the skin on a control of the given rectangle: a
// dotted line, light on dark and dark on light, so it shows on the blue and
// orange buttons, the dark tabs and the light panels alike.
void PaintFocusMark(QPainter& painter, const QRect& rect);

// One of the ten panels that share the content rectangle. All but the logon
// panel carry the raised one-pixel bevel.
class TPanel : public QFrame {
    Q_OBJECT
public:
    TPanel(QWidget* parent, const char* name, bool bevel);
};

// The online panel: the speed gauge is painted on a layer that lies above
// the panel's background picture and below its buttons and digits, so the
// dial covers the background but never the controls. Repainting the panel
// (update/repaint) repaints the layer too.
class TNetPanel final : public TPanel {
    Q_OBJECT
public:
    using PaintHook = std::function<void(QPainter&)>;
    TNetPanel(QWidget* parent, const char* name);
    void SetPaintHook(PaintHook hook);
    // Called once the background picture exists, to slot the layer above it.
    void StackGaugeLayerAbove(QWidget* background);
    QWidget* GaugeLayer() const { return layer_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* layer_;
};

// A browser filling its panel. The web engine is started when the panel's
// page is first asked for, not with the window, so the client starts fast;
// until then the box is empty, which the user never sees because its panel
// is hidden. When the engine cannot be started the box says why instead.
class TBrowserBox final : public QWidget {
    Q_OBJECT
public:
    TBrowserBox(QWidget* parent, const char* name);
    void Navigate(const QUrl& url);
    // The page last asked for (empty before the first navigation).
    const QUrl& RequestedUrl() const { return requested_; }
    // The view's widget; null until the first navigation or EnsureView.
    QWidget* View() const { return viewWidget_; }
    // Creates the browser now if it does not exist yet; throws KorvanError
    // when the web engine cannot be started.
    EngineView* EnsureView();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    EngineView* view_ = nullptr;
    QPointer<QWidget> viewWidget_;
    QLabel* problem_ = nullptr;
    QUrl requested_;
};

} // namespace korvan
