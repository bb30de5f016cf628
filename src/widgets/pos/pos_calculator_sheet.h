#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class ElidingLabel;

// A four-function calculator in a bottom sheet, with which the cashier works
// out an amount and hands it back. "OK" gives the number shown (a pending
// operation is not completed first); the close button gives nothing.
class PosCalculatorSheet final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PosCalculatorSheet)

public:
    static constexpr const char* kMultiply = "\u00D7";
    static constexpr const char* kDivide = "\u00F7";
    static constexpr const char* kBackspace = "\u232B";

    PosCalculatorSheet(double initialValue, std::function<void(double)> onResult, QWidget* parent = nullptr);

    // Shows the calculator as a bottom sheet over `parent`; the number chosen
    // with "OK", or none when it was closed.
    static QCoro::Task<std::optional<double>> open(QWidget* parent, double initialValue,
                                                   std::function<void(double)> onResult);

    // No decimals when whole, else exactly two, with a point.
    static QString format(double value);

    QString display() const { return m_display; }
    // The display read as a number; 0 when it does not read ("-", "").
    double value() const;
    // The action of the key labelled `key` (digits, "00", ".", "+", "-",
    // kMultiply, kDivide, kBackspace, "C", "=", "OK").
    void press(const QString& key);

signals:
    // After "OK", with the number handed back.
    void chosen(double value);

private:
    void clear();
    void backspace();
    void dot();
    void digit(const QString& key);
    void applyOperator(const QString& key);
    void equals();
    void ok();
    void refresh();

    std::function<void(double)> m_onResult;
    QString m_display = QStringLiteral("0");
    std::optional<double> m_accumulator;
    QString m_pendingOperator;
    bool m_startNew = true;
    ElidingLabel* m_displayLabel = nullptr;
};
