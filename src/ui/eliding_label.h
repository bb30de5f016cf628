#pragma once

#include <QLabel>

// A plain-text label that wraps up to `maxLines` lines and ends the last one
// with an ellipsis when the text does not fit. Texts from users or the server
// are never read as markup.
class ElidingLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidingLabel)

public:
    explicit ElidingLabel(int maxLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString elidedFor(int width) const;
    void refresh();

    QString m_fullText;
    int m_maxLines;
};
