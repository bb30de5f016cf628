#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <QVariant>

// A modal sheet anchored to the bottom of the window, with a drag handle, on
// the card colour, as tall as its content needs up to 92 % of the window. It
// is opened with `open()` and awaited like the shell's other dialogs (no
// nested event loop; opening and closing count as navigation), and hands its
// value back when it closes: the one given to `finish`, or an invalid
// QVariant when it is dismissed.
class BottomSheet final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BottomSheet)

public:
    static constexpr const char* kObjectName = "bottomSheet";
    static constexpr double kMaxHeightShare = 0.92;

    // Takes `content` over; the sheet is deleted when it closes.
    BottomSheet(QWidget* content, QWidget* parent);

    static QCoro::Task<QVariant> show(QWidget* parent, QWidget* content, QString routeLabel);
    // Closes the sheet holding `content` with `value`; nothing when `content` is in no sheet.
    static void finish(QWidget* content, QVariant value);

    QWidget* content() const { return m_content; }
    // Keeps the sheet at the window's bottom edge after its content changed size.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_content = nullptr;
    QVariant m_result;
};
