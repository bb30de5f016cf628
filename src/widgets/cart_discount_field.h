#pragma once

#include <QLineEdit>

#include <optional>

// The cart's discount input. It shows the value given with two decimals and
// keeps what the user typed while the given value stays the same. Enter or
// leaving the field submits the text ("," read as ".", unreadable as 0,
// negative as 0).
class CartDiscountField final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CartDiscountField)

public:
    static constexpr int kWidth = 145;

    explicit CartDiscountField(QWidget* parent = nullptr);

    void setValue(double value);
    static double parse(const QString& text);

signals:
    void submitted(double value);

private:
    std::optional<double> m_value;
};
