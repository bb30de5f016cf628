#pragma once

#include <QLineEdit>

#include <optional>

// The cart's discount input. It shows the value given with two decimals and
// keeps what the user typed while the given value stays the same. Enter or
// leaving the field submits the text ("," read as ".", blank as 0); letters,
// signs or any other unreadable text are refused instead, so the discount
// in force stays.
class CartDiscountField final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CartDiscountField)

public:
    static constexpr int kWidth = 145;

    explicit CartDiscountField(QWidget* parent = nullptr);

    static inline const QString kRefusedMessage =
        QStringLiteral("Remise invalide : saisissez un montant positif, en chiffres uniquement.");

    void setValue(double value);
    // Nothing when the text is not a plain positive amount.
    static std::optional<double> parse(const QString& text);

signals:
    void submitted(double value);
    void refused(const QString& message);

private:
    std::optional<double> m_value;
};
