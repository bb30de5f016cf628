/*
 * Shows expenses as cards and runs the loads and writes behind them. load() fetches expenses,
 * categories and registers together, then swaps in all three lists at once, with the expenses
 * deduplicated, sorted and named. refresh() redraws the header figures and the cards from those
 * lists, the search and the set of busy keys, so the header and body widgets must exist before its
 * first call. Validating or cancelling asks the user first, then goes through runOnDepense(),
 * which marks the expense busy and puts the answered record in its place.
 */
#include "pages/expenses/depenses_page.h"

#include "core/utils/date_text.h"
#include "core/utils/money_text.h"

#include "core/utils/async_task.h"
#include "core/utils/money.h"
#include "pages/expenses/cancel_password_dialog.h"
#include "pages/expenses/depense_card.h"
#include "services/caisse_service.h"
#include "services/depense_service.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dedupe_by_key.h"
#include "widgets/empty_state_card.h"
#include "widgets/frameless_scroll.h"
#include "widgets/initial_loader.h"
#include "widgets/line_icons.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_header.h"
#include "widgets/list_text.h"
#include "widgets/metric_chip.h"
#include "widgets/screen_work_runner.h"
#include "widgets/status_pill.h"
#include "widgets/sync_badge.h"

#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>

namespace {

const QColor kHeaderErrorColor(0xC6, 0x28, 0x28);

// Status tests compare with upper-case words such as "VALIDEE", so they go through here to match
// whatever case the record uses.
QString upperStatut(const Depense& depense)
{
    return QString::fromStdString(depense.statut).toUpper();
}

// An amount text that does not parse becomes a default Money, the same value the total in
// refresh() starts from, so one bad record does not stop the sum or the drawing of its card.
Money depenseAmount(const Depense& depense)
{
    return Money::parse(depense.montant).value_or(Money());
}

// A missing, empty or whitespace-only text counts as blank; resolveDisplayLabels() looks up a name
// only in that case.
bool isBlank(const std::optional<std::string>& text)
{
    return !text || QString::fromStdString(*text).trimmed().isEmpty();
}

// Index keys: the trimmed, lower-cased uuid, and the server id above 0. A later
// record of a key replaces an earlier one.
template <typename T, typename UuidFn>
struct RecordIndex {
    // The maps point into the vector given to the constructor. It must outlive the index and must
    // not grow or be reordered meanwhile, or the pointers dangle.
    std::unordered_map<std::string, const T*> byUuid;
    std::unordered_map<std::int64_t, const T*> byId;

    RecordIndex(const std::vector<T>& records, UuidFn uuidOf)
    {
        for (const T& record : records) {
            const std::string uuid = ListText::trimmedLower(uuidOf(record).value_or(std::string()));
            if (!uuid.empty())
                byUuid[uuid] = &record;
            // Records with an id of 0 or less are left out, so they cannot overwrite one another
            // under a shared id or be found by it.
            if (record.id > 0)
                byId[record.id] = &record;
        }
    }

    // The uuid is tried first and the id only if the uuid is blank or unknown. With uuid "x"
    // absent from the index and id 7 present, the record with id 7 is returned; null means that
    // neither matched.
    const T* find(const std::optional<std::string>& uuid, const std::optional<std::int64_t>& id) const
    {
        const std::string key = ListText::trimmedLower(uuid.value_or(std::string()));
        if (!key.empty()) {
            if (const auto it = byUuid.find(key); it != byUuid.end())
                return it->second;
        }
        if (id) {
            if (const auto it = byId.find(*id); it != byId.end())
                return it->second;
        }
        return nullptr;
    }
};

// A result or the error it ended with, so that loads started together are all
// awaited before any failure is looked at.
template <typename T>
QCoro::Task<std::pair<T, std::exception_ptr>> settle(QCoro::Task<T> task)
{
    // T must be default-constructible: a failed load yields an empty T beside its exception. The
    // caller has to look at the exception before it uses the value.
    try {
        co_return std::pair<T, std::exception_ptr>(co_await std::move(task), nullptr);
    } catch (...) {
        // Handed on: the load rethrows it once every task has ended.
        co_return std::pair<T, std::exception_ptr>(T{}, std::current_exception());
    }
}

} // namespace

// The functions hold references to the two services, so both must outlive the page and any call
// still running.
DepensesPage::Sources DepensesPage::Sources::of(DepenseService& depenses, CaisseService& caisses)
{
    Sources s;
    s.depenses = [&depenses] { return depenses.fetchDepenses(); };
    s.categories = [&depenses] { return depenses.fetchCategories(true); };
    s.caisses = [&caisses] { return caisses.fetchCaisses(); };
    s.valider = [&depenses](Depense depense) { return depenses.validerDepense(std::move(depense)); };
    s.annuler = [&depenses](Depense depense, QString reason, QString password) {
        return depenses.annulerDepense(std::move(depense), std::move(reason), std::move(password));
    };
    s.create = [&depenses](DepenseService::NewDepense fields) { return depenses.createDepense(std::move(fields)); };
    return s;
}

DepensesPage::DepensesPage(DepenseService& depenses, CaisseService& caisses, QWidget* parent)
    : DepensesPage(Sources::of(depenses, caisses), parent)
{
}

DepensesPage::DepensesPage(Sources sources, QWidget* parent)
    : ListScreen(QStringLiteral("depensesPage"), parent)
    , m_sources(std::move(sources))
{
    // The order matters: buildHeader() and buildBody() create the widgets that refresh() uses
    // without null checks, and install() needs the body and the message card. The constructor
    // itself does not call load().
    buildHeader();
    QWidget* body = buildBody();
    install({.contentName = QStringLiteral("depensesContent"),
             .title = QStringLiteral("Depenses"),
             .route = QStringLiteral("depenses"),
             .searchPlaceholder = QStringLiteral("Rechercher une depense, reference, motif, caisse..."),
             .localList = LocalListState::List::depenses},
            body, m_messageCard,
            {.emptyIcon = LineIcon::banknotes,
             .emptyTitle = QStringLiteral("Aucune depense trouvee"),
             .emptyText = QStringLiteral("Enregistrez vos sorties de caisse et depenses operationnelles."),
             .searchText = QStringLiteral("Aucune depense ne correspond a cette recherche."),
             .createText = QStringLiteral("Nouvelle depense")});
    refresh();
}

DepensesPage::~DepensesPage() = default;

QWidget* DepensesPage::buildBody()
{
    // Pages are added in the order refresh() selects them by index: 0 the loader, 1 the scrolling
    // list, 2 the message card. Adding or moving a page means changing the indexes there too.
    m_body = new QStackedWidget;
    m_body->setObjectName(QStringLiteral("depensesBody"));
    m_body->addWidget(new InitialLoader(QStringLiteral("Chargement des depenses...")));
    auto* scroll = framelessScroll(nullptr);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("depenseList"));
    m_listLayout = columnLayout(m_list, {0, 0, 0, 88}, 10);
    // This stretch stays the last item, because showCards() inserts from row 0 upwards. It takes
    // up the spare height and keeps a short list packed at the top.
    m_listLayout->addStretch(1);
    scroll->setWidget(m_list);
    m_body->addWidget(scroll);
    auto* messagePage = new QWidget;
    auto* messageColumn = new QVBoxLayout(messagePage);
    messageColumn->setContentsMargins(0, 0, 0, 0);
    m_messageCard = new EmptyStateCard(messagePage);
    messageColumn->addWidget(m_messageCard);
    messageColumn->addStretch(1);
    m_body->addWidget(messagePage);
    return m_body;
}

void DepensesPage::buildHeader()
{
    ListScreenHeader* header = makeHeader(
        QStringLiteral("Depenses"),
        QStringLiteral("Enregistrez les depenses, classez-les par categorie et liez-les a une caisse si necessaire."),
        kHeaderRowWidth);
    StatusPill* pill = header->statusPill();
    pill->setContent(QStringLiteral("Sorties de caisse"), lineIcon(LineIcon::banknotes, kHeaderErrorColor));
    pill->setColors(ThemeColors::withOpacity(kHeaderErrorColor, 0.1), Qt::transparent);
    m_total = new MetricChip(QStringLiteral("Total"), QStringLiteral("0 FC"), header);
    m_total->setObjectName(QStringLiteral("totalChip"));
    m_validees = new MetricChip(QStringLiteral("Validees"), QStringLiteral("0"), header);
    m_validees->setObjectName(QStringLiteral("valideesChip"));
    m_syncBadge = new SyncBadge(header);
    // A fixed vertical policy keeps the two chips at their own height instead of letting the
    // header row stretch them.
    m_total->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_validees->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    addHeaderActions({m_total, m_validees, m_syncBadge}, QStringLiteral("Nouvelle depense"));
}

// Identifies an expense for the busy set and for replacement: the trimmed uuid, else the id in
// decimal. Uuid " a1 " with id 7 gives "a1"; a blank uuid with id 7 gives "7".
QString DepensesPage::depenseKey(const Depense& depense)
{
    const QString uuid = QString::fromStdString(depense.depenseUuid.value_or(std::string())).trimmed();
    return uuid.isEmpty() ? QString::number(depense.id) : uuid;
}

std::vector<Depense> DepensesPage::dedupe(std::vector<Depense> depenses)
{
    // The prefixes keep the three kinds of key apart: an expense with no uuid and reference "12"
    // gets "ref:12", which cannot collide with "id:12".
    const auto key = [](const Depense& depense) {
        const std::string uuid = ListText::trimmedLower(depense.depenseUuid.value_or(std::string()));
        if (!uuid.empty())
            return "uuid:" + uuid;
        const std::string reference = ListText::trimmedLower(depense.reference);
        if (!reference.empty())
            return "ref:" + reference;
        return "id:" + std::to_string(depense.id);
    };
    // The sort that follows is stable, so expenses of the same date stay in the order
    // dedupeByKey() returned them.
    std::vector<Depense> kept = dedupeByKey(std::move(depenses), key, [](const Depense& d) { return d.id; });
    // Date texts compared as text: year-month-day sorts newest first.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Depense& a, const Depense& b) { return a.dateDepense > b.dateDepense; });
    return kept;
}

std::vector<Depense> DepensesPage::resolveDisplayLabels(std::vector<Depense> depenses,
                                                        const std::vector<DepenseCategorie>& categories,
                                                        const std::vector<Caisse>& caisses)
{
    const auto categorieUuid = [](const DepenseCategorie& c) { return c.depenseCategorieUuid; };
    const auto caisseUuid = [](const Caisse& c) { return c.caisseUuid; };
    const RecordIndex<DepenseCategorie, decltype(categorieUuid)> categoryIndex(categories, categorieUuid);
    const RecordIndex<Caisse, decltype(caisseUuid)> caisseIndex(caisses, caisseUuid);
    // A name the expense already carries is left alone. When neither lookup finds anything the
    // expense stays as it is, and its label is settled later by categoryLabel() or caisseLabel().
    for (Depense& depense : depenses) {
        std::optional<std::string> categorieNom;
        if (isBlank(depense.categorieNom)) {
            if (const DepenseCategorie* found = categoryIndex.find(depense.depenseCategorieUuid, depense.depenseCategorieId))
                categorieNom = found->nom;
        }
        std::optional<std::string> caisseNom;
        if (isBlank(depense.caisseNom)) {
            if (const Caisse* found = caisseIndex.find(depense.caisseUuid, depense.caisseId))
                caisseNom = found->nom;
        }
        if (categorieNom || caisseNom)
            depense = depense.copyWith(caisseNom, categorieNom);
    }
    return depenses;
}

// The sync state wins over the plain status, so unsent or failed work stays visible. "BROUILLON"
// with "pending" reads "brouillon  a envoyer", "VALIDEE" with "synced" reads "Validee", and
// "BROUILLON" with "synced" falls through to "brouillon".
QString DepensesPage::statusLabel(const Depense& depense)
{
    const QString statut = upperStatut(depense);
    const QString sync = QString::fromStdString(depense.syncStatus.value_or(std::string())).trimmed().toLower();
    const QString lower = statut.toLower();
    if (sync == u"pending" || sync == u"processing")
        return lower + QStringLiteral("  a envoyer");
    if (sync == u"waiting_dependency" || sync == u"blocked")
        return lower + QStringLiteral("  en attente");
    if (sync == u"failed" || sync == u"error")
        return lower + QStringLiteral("  erreur sync");
    if (sync == u"synced" && statut == u"VALIDEE")
        return QStringLiteral("Validee");
    return lower;
}

// Both conditions are needed: a validated expense whose sync state is still "pending" is not
// highlighted.
bool DepensesPage::isHighlighted(const Depense& depense)
{
    return upperStatut(depense) == u"VALIDEE"
        && QString::fromStdString(depense.syncStatus.value_or(std::string())).toLower() == u"synced";
}

// The expense's own name comes first. Otherwise the first category in list order that matches by
// uuid or by id is taken; a missing id becomes 0, which the id test rejects, so it cannot match a
// category whose id is 0.
QString DepensesPage::categoryLabel(const Depense& depense, const std::vector<DepenseCategorie>& categories)
{
    const QString own = QString::fromStdString(depense.categorieNom.value_or(std::string())).trimmed();
    if (!own.isEmpty())
        return own;
    const std::string uuid = ListText::trimmedLower(depense.depenseCategorieUuid.value_or(std::string()));
    const std::int64_t id = depense.depenseCategorieId.value_or(0);
    for (const DepenseCategorie& categorie : categories) {
        if ((!uuid.empty() && ListText::trimmedLower(categorie.depenseCategorieUuid.value_or(std::string())) == uuid)
            || (id > 0 && categorie.id == id))
            return QString::fromStdString(categorie.nom);
    }
    return QStringLiteral("Sans categorie");
}

// Three outcomes: no uuid means no register is linked, a uuid found in the list gives that
// register's name, and a uuid that is blank or not in the list gives the generic "Caisse".
QString DepensesPage::caisseLabel(const Depense& depense, const std::vector<Caisse>& caisses)
{
    if (!depense.caisseUuid)
        return QStringLiteral("Aucune caisse");
    const std::string uuid = ListText::trimmedLower(*depense.caisseUuid);
    if (!uuid.empty()) {
        for (const Caisse& caisse : caisses) {
            if (ListText::trimmedLower(caisse.caisseUuid.value_or(std::string())) == uuid)
                return QString::fromStdString(caisse.nom);
        }
    }
    return QStringLiteral("Caisse");
}

std::vector<Depense> DepensesPage::filtered() const
{
    if (query().isEmpty())
        return m_depenses;
    std::vector<Depense> found;
    for (const Depense& depense : m_depenses) {
        // The labels are searched as the card shows them, so typing "sans" finds expenses labelled
        // "Sans categorie". Only these texts are lower-cased here, so query() has to be lower-case
        // already for a match.
        const QStringList texts = {QString::fromStdString(depense.reference), QString::fromStdString(depense.motif),
                                   QString::fromStdString(depense.beneficiaire.value_or(std::string())),
                                   QString::fromStdString(depense.statut), categoryLabel(depense, m_categories),
                                   caisseLabel(depense, m_caisses)};
        if (std::any_of(texts.begin(), texts.end(), [this](const QString& text) { return text.toLower().contains(query()); }))
            found.push_back(depense);
    }
    return found;
}

QList<QWidget*> DepensesPage::cards() const
{
    QList<QWidget*> out;
    // The trailing stretch is a layout item without a widget, so the null test leaves it out.
    for (int i = 0; i < m_listLayout->count(); ++i) {
        if (QWidget* widget = m_listLayout->itemAt(i)->widget())
            out << widget;
    }
    return out;
}

QCoro::Task<> DepensesPage::load()
{
    // The loading flag is set and the old error dropped before refresh(), so the screen shows the
    // load in progress before anything is awaited.
    m_loading = true;
    m_error.reset();
    refresh();
    // A lambda coroutine reads its captures from the closure object, not from its own frame. As a
    // local of load(), which awaits runLoad(), this closure stays alive until the fetch has
    // finished.
    const std::function<QCoro::Task<Fetched>()> fetchRecords =
        [this, sources = m_sources]() -> QCoro::Task<Fetched> {
            // Tasks start at once: the three loads run together.
            auto depensesTask = settle(sources.depenses());
            auto categoriesTask = settle(sources.categories());
            auto caissesTask = settle(sources.caisses());
            auto depenses = co_await std::move(depensesTask);
            auto categories = co_await std::move(categoriesTask);
            auto caisses = co_await std::move(caissesTask);
            // If several loads failed, the first in this order is rethrown. The lists are still
            // untouched at this point, so what was shown before remains.
            for (const std::exception_ptr& failure : {depenses.second, categories.second, caisses.second}) {
                if (failure)
                    std::rethrow_exception(failure);
            }
            // The fetch returns a function that stores the results instead of storing them itself,
            // so the members change together and only when that function is run. It is mutable
            // because it moves its captures out.
            co_return [this, depenses = std::move(depenses.first), categories = std::move(categories.first),
                       caisses = std::move(caisses.first)]() mutable {
                // Names are resolved before the next two lines move the categories and registers
                // away; in the other order the lookups would run on emptied vectors.
                m_depenses = resolveDisplayLabels(dedupe(std::move(depenses)), categories, caisses);
                m_categories = std::move(categories);
                m_caisses = std::move(caisses);
            };
        };
    const std::function<std::optional<QString>()> failure = [] {
        return std::optional<QString>(QString::fromLatin1(kLoadError));
    };
    co_await runLoad(fetchRecords, failure);
}

QCoro::Task<> DepensesPage::openCreateDialog()
{
    // The dialog gets copies of the lists, so a later load cannot change them under it. A saved
    // expense is not inserted by hand: the reload brings it in, deduplicated and sorted.
    const bool saved = co_await runDialog(new DepenseDialog(m_categories, m_caisses, m_sources.create, this));
    if (saved)
        co_await load();
}

void DepensesPage::reload()
{
    // The hook returns void and cannot be awaited, so the load is started and left to finish by
    // itself; create() does the same.
    launchDetached(load());
}

void DepensesPage::create()
{
    launchDetached(openCreateDialog());
}

QCoro::Task<bool> DepensesPage::runOnDepense(QString key, QString busyText, std::function<QCoro::Task<Depense>()> action,
                                             QString successText)
{
    // Written by the step and read by the reload, both by reference. It lives in this coroutine's
    // frame, which stays alive because the run is awaited here.
    Depense answered;
    ScreenWork work{.busyText = std::move(busyText),
                    .step = [&answered, action = std::move(action)]() -> QCoro::Task<bool> {
                        answered = co_await action();
                        co_return true;
                    },
                    .reload = [this, &answered] { replaceDepense(answered); },
                    .successText = std::move(successText)};
    // The runner reports the start and end of the work through this callback, which adds or
    // removes the key; refresh() then redraws the card as busy or idle.
    ScreenWorkRunner runner(this, [this, key](bool busy) { setProcessing(key, busy); });
    co_return co_await runner.run(std::move(work));
}

QCoro::Task<> DepensesPage::validateDepense(Depense depense)
{
    // The page may be destroyed while the dialog is open. After the wait, this pointer has to be
    // tested before any member is used.
    QPointer<DepensesPage> self(this);
    const QString key = depenseKey(depense);
    // An expense with a write in progress is ignored, so a second click cannot start another one.
    if (m_processingKeys.contains(key))
        co_return;
    const bool confirmed = co_await ConfirmDialog::ask(
        this, QStringLiteral("Valider la depense"),
        QStringLiteral("Confirmer la validation ? La caisse sera impactee une seule fois apres confirmation du serveur."),
        QStringLiteral("Non"), QStringLiteral("Valider"));
    if (!self || !confirmed)
        co_return;
    // The action holds its own copies of the function and the expense, so it does not depend on
    // the list. No reload follows a validation: the answered expense simply replaces the old one.
    std::function<QCoro::Task<Depense>()> validate = [valider = m_sources.valider, depense] { return valider(depense); };
    co_await runOnDepense(key, QStringLiteral("Validation et mise a jour de la caisse..."), std::move(validate),
                          QStringLiteral("Depense validee et caisse mise a jour."));
}

QCoro::Task<> DepensesPage::cancelDepense(Depense depense)
{
    QPointer<DepensesPage> self(this);
    const QString key = depenseKey(depense);
    if (m_processingKeys.contains(key))
        co_return;
    QString reason;
    QString password;
    // Cancelling a validated expense needs a reason and a password. For other statuses a plain
    // confirmation is enough, and both texts are passed on empty.
    if (upperStatut(depense) == u"VALIDEE") {
        std::optional<CancelPasswordDialog::Answer> answer = co_await CancelPasswordDialog::ask(this);
        if (!self || !answer)
            co_return;
        reason = std::move(answer->motif);
        password = std::move(answer->password);
    } else {
        const bool confirmed = co_await ConfirmDialog::ask(
            this, QStringLiteral("Annuler la depense"),
            QStringLiteral("Confirmer lannulation ? Une depense brouillon sera annulee sans impact caisse."),
            QStringLiteral("Non"), QStringLiteral("Annuler"));
        if (!self || !confirmed)
            co_return;
    }
    std::function<QCoro::Task<Depense>()> cancel = [annuler = m_sources.annuler, depense, reason, password] {
        return annuler(depense, reason, password);
    };
    const bool cancelled = co_await runOnDepense(key, QStringLiteral("Annulation et mise a jour de la caisse..."),
                                                 std::move(cancel), QStringLiteral("Depense annulee et etat caisse actualise."));
    // Besides the replaced expense, a cancellation fetches all three lists again, but only if the
    // write succeeded.
    if (cancelled)
        co_await load();
}

void DepensesPage::replaceDepense(const Depense& depense)
{
    const QString key = depenseKey(depense);
    const auto it = std::find_if(m_depenses.begin(), m_depenses.end(), [&](const Depense& shown) {
        // The id test covers a key that changed: an expense shown without a uuid has key "7", and
        // the answer may carry uuid "a1" with id 7. Ids below 1 are excluded, since they would
        // match unrelated records.
        return depenseKey(shown) == key || (depense.id >= 1 && shown.id == depense.id);
    });
    if (it != m_depenses.end())
        *it = depense;
    else
        m_depenses.insert(m_depenses.begin(), depense);
    refresh();
}

void DepensesPage::setProcessing(const QString& key, bool processing)
{
    if (processing)
        m_processingKeys.insert(key);
    else
        m_processingKeys.remove(key);
    refresh();
}

void DepensesPage::refresh()
{
    Money total;
    int validees = 0;
    // The figures cover all loaded expenses, not just the search result: with amounts of 1000 and
    // 500 and a search matching one of them, the total is still 1500.
    for (const Depense& depense : m_depenses) {
        total += depenseAmount(depense);
        if (upperStatut(depense) == u"VALIDEE")
            ++validees;
    }
    m_total->setValue(MoneyText::amount(total, QStringLiteral("FC")));
    m_validees->setValue(QString::number(validees));
    // The badge marks a reload over expenses already held; a first load, with none yet, does not
    // show it.
    m_syncBadge->setVisible(m_loading && !m_depenses.empty());

    const std::vector<Depense> shown = filtered();
    const ListScreenBody::State state = showState({.loading = m_loading,
                                                   .hasRecords = !m_depenses.empty(),
                                                   .hasError = m_error.has_value(),
                                                   .hasFilteredRecords = !shown.empty()});
    // In the other states the list is emptied too, so no outdated cards stay behind on the hidden
    // page.
    showCards(state == ListScreenBody::State::cards ? shown : std::vector<Depense>{});
    m_body->setCurrentIndex(state == ListScreenBody::State::loading ? 0 : state == ListScreenBody::State::cards ? 1 : 2);
}

void DepensesPage::showCards(const std::vector<Depense>& shown)
{
    // cards() returns a separate list, so deleting while looping is fine. Deleting a widget also
    // takes it out of its layout, which leaves just the stretch.
    for (QWidget* card : cards())
        delete card;
    int row = 0;
    for (const Depense& depense : shown) {
        const QString statut = upperStatut(depense);
        DepenseCard::Content content;
        content.reference = depense.reference.empty() ? QStringLiteral("Depense") : QString::fromStdString(depense.reference);
        content.statusLabel = statusLabel(depense);
        content.highlighted = isHighlighted(depense);
        content.motif = QString::fromStdString(depense.motif);
        content.chips = {categoryLabel(depense, m_categories), caisseLabel(depense, m_caisses),
                         DateText::shown(depense.dateDepense)};
        if (depense.beneficiaire && !depense.beneficiaire->empty())
            content.chips << QString::fromStdString(*depense.beneficiaire);
        content.amount = MoneyText::amount(depenseAmount(depense), QStringLiteral("FC"));
        // Only a draft can be validated, while anything not yet cancelled can be cancelled:
        // "VALIDEE" offers cancelling alone, and "ANNULEE" offers neither.
        content.canValidate = statut == u"BROUILLON";
        content.canCancel = statut != u"ANNULEE";
        content.busy = isProcessing(depense);
        auto* card = new DepenseCard(content, m_list);
        // The handlers keep a copy of the expense. A reference would dangle, because the vector
        // being looped over is gone once refresh() returns.
        connect(card, &DepenseCard::validateRequested, this, [this, depense] { launchDetached(validateDepense(depense)); });
        connect(card, &DepenseCard::cancelRequested, this, [this, depense] { launchDetached(cancelDepense(depense)); });
        m_listLayout->insertWidget(row++, card);
    }
}
