#pragma once

#include <QPixmap>
#include <QWidget>

#include <optional>

class TiravendLoader;

// The message loader's layer: the window behind it blurred and darkened, a
// barrier that takes every press and key, and a card with the animated logo
// and the message ("Veuillez patienter..." when there is none).
class LoaderOverlay final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoaderOverlay)

public:
    static const QString kDefaultMessage;
    static constexpr int kCardMaxWidth = 300;

    // `backdrop` is a picture of what the layer covers, taken before it is inserted.
    LoaderOverlay(std::optional<QString> message, QPixmap backdrop, QWidget* parent = nullptr);

    void setMessage(std::optional<QString> message);
    QString shownMessage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QPixmap m_backdrop;
    TiravendLoader* m_loader;
};
