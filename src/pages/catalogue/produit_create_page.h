#pragma once

#include "core/utils/json.h"
#include "models/produit.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class FormTextArea;
class FormTextField;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QLabel;
class ResponsiveRow;

// The product form: creates a product (on the server, else on the device),
// or changes the one it was given (on the server only). Closes with true
// after a save, with nothing otherwise. The barcode is typed or read with the
// scanner screen.
class ProduitCreatePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProduitCreatePage)

public:
    struct IconOption {
        const char* name;
        const char* label;
    };
    static const std::vector<IconOption>& iconOptions();
    static constexpr int kWideWidth = 920;
    static constexpr int kPresentationWidth = 390;

    explicit ProduitCreatePage(std::optional<Produit> produit = std::nullopt, QWidget* parent = nullptr);

    bool isEditing() const { return m_produit.has_value(); }

    static std::optional<QString> _required(const QString& text);
    // "," read as "."; blank and unreadable amounts ("nan" and "inf" included) refused.
    static std::optional<QString> _amount(const QString& text);
    // The amount as sent: two decimals with a point ("12,5" -> "12.50").
    static QString normalizedAmount(const QString& text);
    // Every run of white space removed; nothing when nothing is left.
    static std::optional<QString> _normalizeBarcode(const QString& text);

    // Validates and builds the map sent to the service; nothing when a check fails.
    std::optional<Json> productMap();
    QCoro::Task<> _scanCodeBarres();
    QCoro::Task<> _submit();

    const QString& chosenIcon() const { return m_icon; }
    QLabel* barcodeHelp() const { return m_barcodeHelp; }
    ResponsiveRow* row() const { return m_row; }

private:
    QWidget* buildInformations();
    QWidget* buildBarcodeBlock(QWidget* parent);
    QWidget* buildPresentation();
    void arrange(bool wide);
    // Recomputes what depends on the fields (the barcode's help line).
    void rebuild();
    void close(std::optional<bool> result);

    const std::optional<Produit> m_produit;
    QString m_icon = QStringLiteral("box");
    FormTextField* m_nom = nullptr;
    FormTextField* m_code = nullptr;
    FormTextField* m_codeBarres = nullptr;
    FormTextField* m_prixVente = nullptr;
    FormTextField* m_prixAchat = nullptr;
    FormTextField* m_stockMinimum = nullptr;
    FormTextArea* m_description = nullptr;
    QCheckBox* m_actif = nullptr;
    QButtonGroup* m_icons = nullptr;
    QLabel* m_barcodeHelp = nullptr;
    QGridLayout* m_fields = nullptr;
    ResponsiveRow* m_row = nullptr;
};
