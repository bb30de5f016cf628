/*
 * Drives the product form through its widgets, found by object name, and checks the field
 * messages, the requests that reach the fake server and the result the page closes with. Most
 * steps follow one path: push a page with the fixture's open, fill or scan values, submit, then
 * wait for the page to close or for a toast, since a save ends on a later pass of the event loop.
 * The validators and normalisers are static and are checked without a page. The offline test goes
 * on to the product list to see the locally kept record there.
 */
#include "pages/catalogue/produit_barcode_scanner_page.h"
#include "pages/catalogue/produit_create_page.h"
#include "pages/catalogue/produits_page.h"

#include "pages/catalogue/produit_screens_fixture.h"
#include "repositories/produit_repository.h"
#include "widgets/app_button.h"
#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"
#include "widgets/responsive_row.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

using testsupport::awaitTask;
using testsupport::flushEvents;
using testsupport::waitUntil;
namespace fr = fakereplies;

namespace {

// The helpers that need just the page are static; scan is a member because it watches the top of
// the navigation stack through current().
class ProduitFormTest : public ProduitScreensTest {
public:
    // The name must belong to a FormTextField inside the page: findChild returns null otherwise,
    // and the callers use the result unchecked.
    static FormTextField* field(QWidget* page, const char* name) { return page->findChild<FormTextField*>(QLatin1String(name)); }
    // These three start blank on a new form and are required. The purchase price may stay blank
    // and the minimum stock starts at 0.00, so a create needs nothing more.
    static void fill(ProduitCreatePage* page, const QString& nom, const QString& code, const QString& prix)
    {
        field(page, "nomField")->setText(nom);
        field(page, "codeField")->setText(code);
        field(page, "prixVenteField")->setText(prix);
    }
    static void submit(ProduitCreatePage* page) { page->findChild<AppButton*>("submitButton")->click(); }

    // Opens the scanner from the form and answers it with a capture, or leaves it by its back button.
    void scan(ProduitCreatePage* page, const std::optional<QString>& code)
    {
        // The ASSERT macros return from this function alone. If the scanner does not open, the
        // failure is recorded here and the calling test still runs its next line.
        page->findChild<QAbstractButton*>("scanButton")->click();
        // The static_cast below relies on this wait, which has checked the type of the page on
        // top.
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<ProduitBarcodeScannerPage*>(current()) != nullptr; }));
        auto* scanner = static_cast<ProduitBarcodeScannerPage*>(current());
        // The detection slot is called directly with a list of one code, so no camera is needed. A
        // null optional takes the back button instead.
        if (code)
            scanner->_onDetect({*code});
        else
            scanner->findChild<QAbstractButton*>("backButton")->click();
        // The form being on top again shows that the scanner has left, not that the form has dealt
        // with the answer. The flush lets the pending work run before the caller reads the fields.
        ASSERT_TRUE(waitUntil([&] { return current() == page; }));
        flushEvents();
    }

    // The amounts are spelled in three ways, 100.00, 80 and 2,5, so an edit can show that the
    // fields keep the stored text while the request carries two decimals. The product is inactive
    // so that the switch is seen to follow the record.
    static Produit stored(std::int64_t id, const std::optional<std::string>& icon, const std::optional<std::string>& barcode)
    {
        Produit::Fields fields;
        fields.id = id;
        fields.nom = "Savon";
        fields.code = "SAV";
        fields.codeBarres = barcode;
        fields.prixVente = "100.00";
        fields.prixAchat = "80";
        fields.stockMinimum = "2,5";
        fields.description = "Savon de menage";
        fields.actif = false;
        fields.icon = icon;
        fields.produitUuid = kSavon;
        return Produit(std::move(fields));
    }
};

} // namespace

// Runs each text through both validators, where a null optional means accepted and a string is the
// message to show. The required check refuses blank text alone, so abc passes it; the amount check
// also refuses blank text, anything that is not a finite number, negative values and values that
// are too large.
TEST_F(ProduitFormTest, FieldChecks)
{
    struct Case {
        const char* text;
        std::optional<QString> required;
        std::optional<QString> amount;
    };
    // 12,5 shows the comma taken as decimal mark and 12,5,0 that a second one is refused. The
    // words nan and inf have rows because common number parsers accept them. The upper limit lies
    // between 90000000000000, accepted, and 1e14, refused.
    const std::vector<Case> cases = {
        {"", "Champ obligatoire", "Champ obligatoire"},
        {"   ", "Champ obligatoire", "Champ obligatoire"},
        {"12,5", std::nullopt, std::nullopt},
        {" 7 ", std::nullopt, std::nullopt},
        {"abc", std::nullopt, "Montant invalide"},
        {"12,5,0", std::nullopt, "Montant invalide"},
        {"nan", std::nullopt, "Montant invalide"},
        {"inf", std::nullopt, "Montant invalide"},
        // A price is never negative nor beyond what an amount can hold to the cent.
        {"-1", std::nullopt, "Le montant ne peut pas etre negatif"},
        {"-0,01", std::nullopt, "Le montant ne peut pas etre negatif"},
        {"0", std::nullopt, std::nullopt},
        {"90000000000000", std::nullopt, std::nullopt},
        {"1e14", std::nullopt, "Montant trop eleve"},
        {"1e300", std::nullopt, "Montant trop eleve"},
    };
    for (const Case& c : cases) {
        // Adds the input text to a failure message, which would otherwise not tell which row
        // failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProduitCreatePage::_required(c.text), c.required);
        EXPECT_EQ(ProduitCreatePage::_amount(c.text), c.amount);
    }
    // The text is trimmed, its comma becomes a point and two decimals are written: 12,5 gives
    // 12.50, and 3 with spaces around it gives 3.00.
    EXPECT_EQ(ProduitCreatePage::normalizedAmount("12,5"), "12.50");
    EXPECT_EQ(ProduitCreatePage::normalizedAmount(" 3 "), "3.00");
    // White space goes from the middle as well as the ends, tabs included, while the case stays.
    // When nothing is left the result is null, not an empty string.
    EXPECT_EQ(ProduitCreatePage::_normalizeBarcode(" aB 12\t3 "), std::optional<QString>("aB123"));
    EXPECT_EQ(ProduitCreatePage::_normalizeBarcode(" \t "), std::nullopt);
}

// Checks run on submit only; every failing field shows its message and nothing is sent.
TEST_F(ProduitFormTest, SubmitShowsEveryFieldMessage)
{
    auto* page = open(new ProduitCreatePage());
    // The purchase price may be left blank, but text that is there must still be an amount.
    field(page, "prixAchatField")->setText("beaucoup");
    field(page, "stockMinimumField")->setText(" ");
    // The minimum stock is already blank here and shows no message, so changing the text alone
    // runs no check.
    EXPECT_TRUE(field(page, "stockMinimumField")->errorText().isEmpty());
    submit(page);
    flushEvents();
    EXPECT_EQ(field(page, "nomField")->errorText(), "Champ obligatoire");
    EXPECT_EQ(field(page, "codeField")->errorText(), "Champ obligatoire");
    EXPECT_EQ(field(page, "prixVenteField")->errorText(), "Champ obligatoire");
    EXPECT_EQ(field(page, "prixAchatField")->errorText(), "Montant invalide");
    EXPECT_EQ(field(page, "stockMinimumField")->errorText(), "Champ obligatoire");
    // Five messages after one submit show that checking goes on past the first failing field. No
    // POST and a page still open show that the save did not start.
    EXPECT_TRUE(server.requestsTo("POST", fr::kProduitsPath).empty());
    EXPECT_FALSE(closed());
}

// The map in order: amounts normalised, a typed barcode without its spaces (case kept) and not copied to the code.
TEST_F(ProduitFormTest, CreateSendsTheMap)
{
    // The reply is scripted first so that it is ready when submit sends the request.
    server.script("POST", fr::kProduitsPath, fr::recordSaved({{"id", 40}, {"nom", "Cafe moulu"}, {"produit_uuid", kHuile}}, 201));
    auto* page = open(new ProduitCreatePage());
    EXPECT_EQ(page->chosenIcon(), "box");
    EXPECT_EQ(field(page, "stockMinimumField")->text(), "0.00");
    fill(page, "  Cafe moulu ", " CAF ", "12,5");
    field(page, "codeBarresField")->setText(" 54 90aB ");
    // The help line follows the field only when the form is rebuilt.
    EXPECT_EQ(page->barcodeHelp()->text(), "Vous pouvez aussi saisir le code manuellement.");
    // Choosing an icon rebuilds the form, and the help line then picks up the typed barcode,
    // trimmed at the ends but with its inner space. That space goes only from the value sent,
    // 5490aB.
    page->findChild<QAbstractButton*>("iconChip_coffee")->click();
    EXPECT_EQ(page->barcodeHelp()->text(), "Code detecte : 54 90aB");
    page->findChild<FormTextArea*>("descriptionField")->setText("  moulu fin ");
    submit(page);
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    // The true in the result is what tells the opener that something was saved; the detail page
    // closes itself on it.
    EXPECT_EQ(result->value(), QVariant(true));
    EXPECT_EQ(card(), "Produit cree");
    const Json sent = server.requestsTo("POST", fr::kProduitsPath).at(0).json();
    // Comparing the dumped text pins the exact form of each value: amounts are strings such as
    // 12.50, actif is a real boolean, and the blank purchase price is sent as an empty string,
    // neither null nor 0.00.
    const Json expected = {{"code", "CAF"},          {"code_barres", "5490aB"}, {"nom", "Cafe moulu"},
                           {"description", "moulu fin"}, {"prix_vente", "12.50"},   {"prix_achat", ""},
                           {"stock_minimum", "0.00"},  {"actif", true},           {"icon", "coffee"}};
    EXPECT_EQ(sent.dump(), expected.dump());
}

// A scan fills the barcode (spaces removed) and an empty code only; cancelling the scanner changes nothing.
TEST_F(ProduitFormTest, ScanFillsTheBarcodeAndAnEmptyCode)
{
    auto* page = open(new ProduitCreatePage());
    // Both fields are blank at this point, so one scan fills the two with the same cleaned text.
    // The help line follows at once, unlike after a typed barcode.
    scan(page, QStringLiteral(" 12 34 Ab "));
    EXPECT_EQ(field(page, "codeBarresField")->text(), "1234Ab");
    EXPECT_EQ(field(page, "codeField")->text(), "1234Ab");
    EXPECT_EQ(page->barcodeHelp()->text(), "Code detecte : 1234Ab");
    EXPECT_TRUE(toasts().contains("Code-barres scanne : 1234Ab"));

    field(page, "codeField")->setText("MON-CODE");
    scan(page, QStringLiteral("999"));
    EXPECT_EQ(field(page, "codeBarresField")->text(), "999");
    EXPECT_EQ(field(page, "codeField")->text(), "MON-CODE");

    // Toasts of the two earlier scans may still be on screen, so the check is that their number
    // does not change, not that there are none.
    const int shown = int(toasts().size());
    scan(page, std::nullopt);
    EXPECT_EQ(field(page, "codeBarresField")->text(), "999");
    EXPECT_EQ(field(page, "codeField")->text(), "MON-CODE");
    EXPECT_EQ(int(toasts().size()), shown);
}

// Edit mode starts on the product's values; a cleared barcode is sent as null to the product's route.
TEST_F(ProduitFormTest, EditSendsAClearedBarcodeAsNull)
{
    server.script("PUT", fr::recordPath(fr::kProduitsPath, 5), fr::recordSaved({{"id", 5}, {"nom", "Savon"}, {"produit_uuid", kSavon}}));
    auto* page = open(new ProduitCreatePage(stored(5, "coffee", "AB 12")));
    EXPECT_EQ(page->chosenIcon(), "coffee");
    EXPECT_TRUE(page->findChild<QAbstractButton*>("iconChip_coffee")->isChecked());
    // The fields show the stored text untouched, AB 12 with its space and 2,5 with its comma.
    // Normalising waits for the save, which sends 2.50 and 80.00.
    EXPECT_EQ(field(page, "codeBarresField")->text(), "AB 12");
    EXPECT_EQ(field(page, "stockMinimumField")->text(), "2,5");
    EXPECT_EQ(field(page, "prixAchatField")->text(), "80");
    EXPECT_FALSE(page->findChild<QCheckBox*>("activeSwitch")->isChecked());
    EXPECT_EQ(page->findChild<AppButton*>("submitButton")->text(), "Enregistrer");

    // The action belongs to the inner line edit, hence the step through edit(). Triggering it
    // refreshes the help line without waiting for a rebuild.
    field(page, "codeBarresField")->edit()->findChild<QAction*>("clearBarcodeAction")->trigger();
    EXPECT_EQ(page->barcodeHelp()->text(), "Vous pouvez aussi saisir le code manuellement.");
    submit(page);
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(card(), "Produit mis a jour");
    const Json sent = server.requestsTo("PUT", fr::recordPath(fr::kProduitsPath, 5)).at(0).json();
    // The key has to be present with a null value: at() throws on a missing key, so leaving it out
    // would not pass.
    EXPECT_TRUE(sent.at("code_barres").is_null());
    EXPECT_EQ(sent.at("stock_minimum"), "2.50");
    EXPECT_EQ(sent.at("prix_achat"), "80.00");
    EXPECT_EQ(sent.at("actif"), false);

    // This form is not pushed, so no stack takes charge of it and the test deletes it. A stored
    // product without icon falls back to box, as a new one does.
    auto* plain = new ProduitCreatePage(stored(6, std::nullopt, std::nullopt));
    EXPECT_EQ(plain->chosenIcon(), "box");
    delete plain;
}

// Offline: an edit is refused and changes nothing; a create gives a local product that the list then shows.
TEST_F(ProduitFormTest, OfflineEditRefusedAndCreateKeptLocally)
{
    setOffline();
    auto* edit = open(new ProduitCreatePage(stored(5, std::nullopt, std::nullopt)));
    field(edit, "nomField")->setText("Savon noir");
    submit(edit);
    // A refused edit does not close the page, so the toast is what marks the end of the attempt.
    // The typed name must survive it.
    ASSERT_TRUE(waitUntil([&] { return toasts().contains("Modification non disponible pour le moment"); }));
    EXPECT_FALSE(closed());
    EXPECT_EQ(field(edit, "nomField")->text(), "Savon noir");
    EXPECT_TRUE(server.requestsTo("PUT", fr::recordPath(fr::kProduitsPath, 5)).empty());
    // The refused form is still on top and has to leave before the create form is pushed.
    window->navigator()->pop();
    flushEvents();

    // The pop ended the edit form's push and filled result, so closed() would already be true for
    // the next page. A new object starts empty, and the old push holds its own pointer to the old
    // one.
    result = std::make_shared<std::optional<QVariant>>();
    auto* create = open(new ProduitCreatePage());
    fill(create, "Sel fin", "SEL", "300");
    submit(create);
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(result->value(), QVariant(true));
    // The form closed with true although no POST went out, so an offline create counts as a save
    // for its opener.
    EXPECT_TRUE(server.requestsTo("POST", fr::kProduitsPath).empty());

    // Listening before the push: the first load may end while the push settles.
    auto* list = new ProduitsPage();
    QSignalSpy loaded(list, &ProduitsPage::loadFinished);
    open(list);
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
    // One product is expected: the edited one was built in memory alone and its save was refused,
    // so it left no row on the device.
    ASSERT_EQ(list->produits().size(), 1u);
    EXPECT_EQ(list->produits()[0].nom(), "Sel fin");
    // The typed 300 comes back as 300.00, so the local record holds the normalised amount too.
    EXPECT_EQ(list->produits()[0].prixVente(), "300.00");
}

// From 920 pixels the information and presentation cards stand side by side.
TEST_F(ProduitFormTest, WideLayout)
{
    auto* page = open(new ProduitCreatePage());
    // The width is passed in directly, so the window size plays no part. The limit itself counts
    // as wide and one pixel less does not.
    page->row()->arrangeFor(ProduitCreatePage::kWideWidth);
    EXPECT_TRUE(page->row()->isSideBySide());
    page->row()->arrangeFor(ProduitCreatePage::kWideWidth - 1);
    EXPECT_FALSE(page->row()->isSideBySide());
}
