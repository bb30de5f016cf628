/*
 * Runs a four-operation calculator that works on the text of its display. Each button goes through
 * press(), which changes m_display, the stored left operand, the pending operator and m_startNew,
 * then redraws the label. m_startNew means the next digit or point begins a new number instead of
 * extending the shown one. Operations run from left to right without precedence, and OK hands the
 * displayed number to the callback, the signal and the awaiting open().
 */
#include "widgets/pos/pos_calculator_sheet.h"

#include "ui/eliding_label.h"
#include "widgets/line_icons.h"
#include "widgets/pos/bottom_sheet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The order is the layout: the constructor places key i at row i / 4, column i % 4, so "7" at
// index 4 starts the second row. Adding or removing a key shifts those after it.
const QStringList& keyRows()
{
    static const QStringList keys = {
        QStringLiteral("C"), QString::fromUtf8(PosCalculatorSheet::kMultiply), QString::fromUtf8(PosCalculatorSheet::kDivide),
        QString::fromUtf8(PosCalculatorSheet::kBackspace),
        QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("-"),
        QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("+"),
        QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("="),
        QStringLiteral("0"), QStringLiteral("00"), QStringLiteral("."), QStringLiteral("OK"),
    };
    return keys;
}

// "00" counts as one digit key and is appended whole, so 12 becomes 1200 with one press.
bool isDigitKey(const QString& key)
{
    return key == QLatin1String("00") || (key.size() == 1 && key.front().isDigit());
}

bool isOperatorKey(const QString& key)
{
    return key == QLatin1String("+") || key == QLatin1String("-") || key == QString::fromUtf8(PosCalculatorSheet::kMultiply)
        || key == QString::fromUtf8(PosCalculatorSheet::kDivide);
}

// Test-facing names: "calculatorKey7", "calculatorKeyPlus"...
QString keyObjectName(const QString& key)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("+"), QStringLiteral("Plus")}, {QStringLiteral("-"), QStringLiteral("Minus")},
        {QString::fromUtf8(PosCalculatorSheet::kMultiply), QStringLiteral("Multiply")},
        {QString::fromUtf8(PosCalculatorSheet::kDivide), QStringLiteral("Divide")},
        {QString::fromUtf8(PosCalculatorSheet::kBackspace), QStringLiteral("Backspace")},
        {QStringLiteral("="), QStringLiteral("Equals")}, {QStringLiteral("."), QStringLiteral("Dot")},
    };
    // Keys without an entry, such as the digits, "C" and "OK", use their own text as the suffix.
    return QStringLiteral("calculatorKey") + names.value(key, key);
}

} // namespace

PosCalculatorSheet::PosCalculatorSheet(double initialValue, std::function<void(double)> onResult, QWidget* parent)
    : QWidget(parent)
    , m_onResult(std::move(onResult))
{
    setObjectName(QStringLiteral("posCalculatorSheet"));
    // A starting amount of 0 or less is not shown; the display keeps its default text.
    if (initialValue > 0)
        m_display = format(initialValue);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 12);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(lineIcon(LineIcon::pointOfSale, palette().color(QPalette::WindowText)).pixmap(20, 20));
    auto* title = new QLabel(QStringLiteral("<b>Calculatrice</b>"), this);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("calculatorCloseButton"));
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(QStringLiteral("Fermer"));
    connect(close, &QToolButton::clicked, this, [this] {
        // The sheet sits inside a dialog when shown through BottomSheet, so closing means
        // rejecting that window. When the window is no dialog, the button does nothing.
        if (auto* sheet = qobject_cast<QDialog*>(window()); sheet != nullptr && static_cast<QWidget*>(sheet) != this)
            sheet->reject();
    });
    header->addWidget(icon);
    header->addWidget(title, 1);
    header->addWidget(close);
    column->addLayout(header);

    m_displayLabel = new ElidingLabel(1, this);
    m_displayLabel->setObjectName(QStringLiteral("calculatorDisplay"));
    m_displayLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont big = m_displayLabel->font();
    big.setPointSize(26);
    big.setWeight(QFont::Black);
    m_displayLabel->setFont(big);
    m_displayLabel->setStyleSheet(QStringLiteral("padding: 10px; border-radius: 12px; background: palette(base);"));
    column->addWidget(m_displayLabel);

    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    const QStringList& keys = keyRows();
    for (int i = 0; i < keys.size(); ++i) {
        const QString key = keys[i];
        auto* button = new QPushButton(key, this);
        button->setObjectName(keyObjectName(key));
        button->setMinimumSize(56, 48);
        // Clicking a key does not move the keyboard focus to it.
        button->setFocusPolicy(Qt::NoFocus);
        QFont font = button->font();
        font.setPixelSize(18);
        font.setWeight(isDigitKey(key) || key == QLatin1String(".") ? QFont::Bold : QFont::Black);
        button->setFont(font);
        // The key is captured by value because the loop variable is gone by the time the button is
        // clicked.
        connect(button, &QPushButton::clicked, this, [this, key] { press(key); });
        grid->addWidget(button, i / 4, i % 4);
    }
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, 1);
    column->addLayout(grid);
    // The label has no text until this first refresh copies m_display into it.
    refresh();
}

// Gives nullopt when the sheet ends without a result, so the caller can tell a dismissal from a
// chosen 0.
QCoro::Task<std::optional<double>> PosCalculatorSheet::open(QWidget* parent, double initialValue,
                                                            std::function<void(double)> onResult)
{
    auto* sheet = new PosCalculatorSheet(initialValue, std::move(onResult));
    const QVariant result = co_await BottomSheet::show(parent, sheet, QStringLiteral("PosCalculatorSheet"));
    if (!result.isValid())
        co_return std::nullopt;
    co_return std::optional<double>(result.toDouble());
}

// Whole values lose their decimals and others get two: 1500 gives "1500", 12.5 gives "12.50". The
// text uses a point, which value() and dot() rely on.
QString PosCalculatorSheet::format(double value)
{
    return QString::number(value, 'f', std::fmod(value, 1.0) == 0 ? 0 : 2);
}

// Reads the display back as a number. Text that is not a finite number counts as 0, such as the
// lone "-" left when backspace removes the 5 of "-5".
double PosCalculatorSheet::value() const
{
    bool ok = false;
    const double read = QString(m_display).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok && std::isfinite(read) ? read : 0;
}

// Dispatches one key by its text; an unknown key changes nothing. OK returns before the refresh
// because it ends the sheet and leaves the display as it is.
void PosCalculatorSheet::press(const QString& key)
{
    if (key == QLatin1String("C"))
        clear();
    else if (key == QString::fromUtf8(kBackspace))
        backspace();
    else if (key == QLatin1String("."))
        dot();
    else if (key == QLatin1String("="))
        equals();
    else if (key == QLatin1String("OK"))
        return ok();
    else if (isOperatorKey(key))
        applyOperator(key);
    else if (isDigitKey(key))
        digit(key);
    refresh();
}

void PosCalculatorSheet::clear()
{
    m_display = QStringLiteral("0");
    m_accumulator.reset();
    m_pendingOperator.clear();
    m_startNew = true;
}

void PosCalculatorSheet::backspace()
{
    // The display is never left empty: removing the last character puts "0" back.
    if (m_display.size() < 2)
        m_display = QStringLiteral("0");
    else
        m_display.chop(1);
}

// Keeps at most one point in a number. At the start of a new number it writes "0." so that the
// text stays readable as a number.
void PosCalculatorSheet::dot()
{
    if (m_startNew) {
        m_display = QStringLiteral("0.");
        m_startNew = false;
    } else if (!m_display.contains(QLatin1Char('.'))) {
        m_display += QLatin1Char('.');
    }
}

void PosCalculatorSheet::digit(const QString& key)
{
    // A lone "0" is replaced rather than extended, so 0 followed by 7 shows "7" and not "07".
    if (m_startNew || m_display == QLatin1String("0")) {
        m_display = key;
        m_startNew = false;
    } else {
        m_display += key;
    }
}

// Stores the shown number as the left operand and waits for the right one. For 2 + 3 × 4, pressing
// × first works out 5, and "=" then gives 20.
void PosCalculatorSheet::applyOperator(const QString& key)
{
    // Once a right operand has been started, the pending operation is finished first. With
    // m_startNew still set, pressing another operator merely replaces the pending one.
    if (m_accumulator && !m_pendingOperator.isEmpty() && !m_startNew)
        equals();
    m_accumulator = value();
    m_pendingOperator = key;
    m_startNew = true;
}

// Applies the pending operator to the stored operand and the display, and does nothing when either
// operand or operator is missing. Pressing 5, + and = uses the shown 5 on both sides and gives 10.
void PosCalculatorSheet::equals()
{
    if (!m_accumulator || m_pendingOperator.isEmpty())
        return;
    const double left = *m_accumulator;
    const double right = value();
    // Starts as the left operand, which is what remains when the divisor is 0: 8 ÷ 0 shows 8.
    double result = left;
    if (m_pendingOperator == QLatin1String("+"))
        result = left + right;
    else if (m_pendingOperator == QLatin1String("-"))
        result = left - right;
    else if (m_pendingOperator == QString::fromUtf8(kMultiply))
        result = left * right;
    else if (right != 0)
        result = left / right;
    // The result continues as displayed text, so later steps work with its two decimals: 10 ÷ 3
    // shows 3.33, and multiplying that by 3 gives 9.99.
    m_display = format(result);
    // Clearing the operand and operator makes a repeated "=" do nothing, while m_startNew lets the
    // next digit replace the result.
    m_accumulator.reset();
    m_pendingOperator.clear();
    m_startNew = true;
}

// The number is read once, so the callback, the signal and the sheet's result agree. Closing comes
// last, after both listeners have received it.
void PosCalculatorSheet::ok()
{
    const double chosenValue = value();
    if (m_onResult)
        m_onResult(chosenValue);
    emit chosen(chosenValue);
    BottomSheet::finish(this, chosenValue);
}

void PosCalculatorSheet::refresh()
{
    m_displayLabel->setFullText(m_display);
}
