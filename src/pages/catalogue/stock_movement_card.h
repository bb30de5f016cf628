#pragma once

#include "models/produit.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"

#include <QString>

#include <optional>
#include <vector>

class FormTextField;
class QComboBox;
class QPushButton;

// One of the two hand-made stock cards of the stock screen (entry or
// adjustment): a product choice, a quantity, a date and time, a reference
// and a reason, and the full-width button. The card only shows and collects:
// the screen holds the choices and does the recording.
class StockMovementCard final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockMovementCard)

public:
    struct Texts {
        QString name; // objectName prefix: "entree" or "ajustement"
        QColor color;
        LineIcon icon;
        QString title;
        QString subtitle;
        QString quantityLabel;
        QString referenceHint;
        QString motifHint;
        LineIcon buttonIcon;
        QString buttonText;
        bool filledButton;
    };

    static constexpr int kPairedFieldsWidth = 560;

    explicit StockMovementCard(Texts texts, QWidget* parent = nullptr);

    // The products offered, in order; no product disables the choice and the button.
    void setProducts(const std::vector<Produit>& products);
    // Shows the product with that uuid, or nothing when none is offered with it.
    void showProduct(const std::optional<QString>& uuid);
    void setDateText(const QString& text);
    // Empties the quantity, date, reference and reason fields.
    void clearFields();

    QString quantityText() const;
    QString referenceText() const;
    QString motifText() const;
    QComboBox* productField() const { return m_product; }
    FormTextField* quantityField() const { return m_quantity; }
    FormTextField* dateField() const { return m_date; }
    FormTextField* referenceField() const { return m_reference; }
    FormTextField* motifField() const { return m_motif; }
    QPushButton* submitButton() const { return m_submit; }

signals:
    void productChosen(const QString& uuid);
    void dateRequested();
    void submitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* m_product;
    std::vector<QString> m_uuids;
    FormTextField* m_quantity;
    FormTextField* m_date;
    FormTextField* m_reference;
    FormTextField* m_motif;
    QPushButton* m_submit;
};
