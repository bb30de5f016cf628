/*
 * Lists the cash movements as cards, with the totals of entries and exits in the header. start()
 * runs openFast(), which shows what the local sources hold and then awaits load() for the full
 * fetch; a saved dialog also leads to load(). Whenever m_caisses or m_mouvements is replaced,
 * showLists() must follow, because the totals, the name index and the card source depend on them,
 * while refresh() only updates the screen's state. One exit rule, isExit(), decides both the total
 * a movement joins and the look of its card.
 */
#include "pages/cash/mouvements_caisse_page.h"

#include "core/utils/date_text.h"
#include "core/utils/money_text.h"

#include "core/utils/async_task.h"
#include "core/utils/money.h"
#include "services/caisse_service.h"
#include "services/mouvement_caisse_service.h"
#include "ui/app_feedback_service.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_header.h"
#include "widgets/list_text.h"
#include "widgets/metric_chip.h"
#include "widgets/status_pill.h"
#include "widgets/sync_badge.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

namespace {

const QColor kExitColor(0xC6, 0x28, 0x28);

constexpr std::chrono::milliseconds kNoCaisseDuration{4000};

// Stored amounts have at most two decimals: those read exactly as cents here,
// as Money::parse reads them, without its pattern match per movement (the
// header sums a hundred thousand of them). Anything else goes to Money::parse.
std::optional<Money> plainCents(const std::string& text)
{
    // Digits on both sides of the separator run into one integer. "-12,5" gives 12, then 125, is
    // padded to 1250 because it has only one decimal, and becomes -1250 cents.
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++i;
    std::int64_t cents = 0;
    int digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits)
        cents = cents * 10 + (text[i] - '0');
    // At least one digit must come before the separator, so ".50" is left to Money::parse, as are
    // numbers with more than 13 digits there.
    if (digits == 0 || digits > 13)
        return std::nullopt;
    int decimals = 0;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        // The loop reads up to three decimals, one more than allowed, so that "1.234" is noticed
        // and handed on instead of being cut to 1.23. A separator with nothing after it is
        // accepted: "12." gives 1200 cents.
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && decimals < 3; ++i, ++decimals)
            cents = cents * 10 + (text[i] - '0');
        if (decimals > 2)
            return std::nullopt;
    }
    // Any character left over means the text is not a plain number. "1 500" stops at the space and
    // must not be read as 1.
    if (i != text.size())
        return std::nullopt;
    for (; decimals < 2; ++decimals)
        cents *= 10;
    return Money::fromCents(negative ? -cents : cents);
}

Money mouvementAmount(const MouvementCaisse& mouvement)
{
    if (const std::optional<Money> plain = plainCents(mouvement.montant))
        return *plain;
    // An amount that neither reader understands counts as zero, so it leaves the totals unchanged.
    return Money::parse(mouvement.montant).value_or(Money());
}

// The exit rule of MouvementCaisse::isSortie without a QString per movement for
// plain ASCII types, which every type written by this system is.
bool isExit(const MouvementCaisse& mouvement)
{
    const std::string& type = mouvement.type;
    // toupper works on one byte at a time, which cannot fold a letter made of several bytes. A
    // type with any byte from 0x80 up therefore goes to isSortie().
    if (!std::all_of(type.begin(), type.end(), [](unsigned char c) { return c < 0x80; }))
        return mouvement.isSortie();
    // The sizes are compared first because std::equal reads as many characters from `upper` as
    // `type` has, and would run past its end for a longer type.
    const auto same = [&type](std::string_view upper) {
        return type.size() == upper.size()
            && std::equal(type.begin(), type.end(), upper.begin(),
                          [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    };
    // Case does not matter, so "Sortie" matches too. A type not listed here, even an unknown one,
    // counts as an entry. The list must stay in step with isSortie(), or the same type could be
    // treated differently depending on its spelling.
    return same("SORTIE") || same("DECAISSEMENT_DEPENSE") || same("FERMETURE");
}

} // namespace

// Both services are captured by reference and must outlive the page. createMouvement() takes its
// texts in another order than NewMouvement declares them, and all those passed after the id are
// QString, so a swapped pair would compile and store the wrong text.
MouvementsCaissePage::Sources MouvementsCaissePage::Sources::of(CaisseService& caisses, MouvementCaisseService& mouvements)
{
    Sources s;
    s.caissesLocal = [&caisses] { return caisses.fetchCaissesLocalFirst(); };
    s.caisses = [&caisses] { return caisses.fetchCaisses(); };
    s.mouvementsLocal = [&mouvements] { return mouvements.fetchMouvementsLocalFirst(); };
    s.mouvements = [&mouvements] { return mouvements.fetchMouvements(); };
    s.create = [&mouvements](MouvementDialog::NewMouvement m) {
        return mouvements.createMouvement(m.caisseId, m.caisseNom, m.caisseUuid, m.libelle, m.montant, m.motif,
                                          m.observation, m.reference, m.type);
    };
    return s;
}

MouvementsCaissePage::MouvementsCaissePage(CaisseService& caisses, MouvementCaisseService& mouvements, QWidget* parent)
    : MouvementsCaissePage(Sources::of(caisses, mouvements), parent)
{
}

MouvementsCaissePage::MouvementsCaissePage(Sources sources, QWidget* parent)
    : ListScreen(QStringLiteral("mouvementsCaissePage"), parent)
    , m_sources(std::move(sources))
{
    buildHeader();
    installGrid({.contentName = QStringLiteral("mouvementsContent"),
                 .title = QStringLiteral("Mouvements de caisse"),
                 .route = QStringLiteral("mouvements-caisse"),
                 .margins = 6,
                 .bottomSpacing = 32},
                QStringLiteral("Chargement des mouvements..."), new CardGridView({}, 142),
                {.errorIcon = LineIcon::wallet,
                 .errorTitle = QString(),
                 .emptyIcon = LineIcon::wallet,
                 .emptyText = QString::fromLatin1(kEmpty)});
    // The chips and the grid must exist by now, since showLists() writes to both. Calling it with
    // empty lists also gives the page its name index before any movement arrives.
    showLists();
    refresh();
}

MouvementsCaissePage::~MouvementsCaissePage() = default;

void MouvementsCaissePage::buildHeader()
{
    ListScreenHeader* header = makeHeader(QStringLiteral("Mouvements de caisse"),
                                          QStringLiteral("Entrees, sorties, depenses, ouvertures et ajustements."),
                                          kHeaderRowWidth);
    header->statusPill()->hide();
    m_entrees = new MetricChip(QStringLiteral("Entrees"), QStringLiteral("0 FC"), header);
    m_entrees->setObjectName(QStringLiteral("entreesChip"));
    m_sorties = new MetricChip(QStringLiteral("Sorties"), QStringLiteral("0 FC"), header);
    m_sorties->setObjectName(QStringLiteral("sortiesChip"));
    m_syncBadge = new SyncBadge(header);
    m_entrees->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_sorties->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    addHeaderActions({m_entrees, m_sorties, m_syncBadge}, QStringLiteral("Nouveau mouvement"));
}

double MouvementsCaissePage::amount(const MouvementCaisse& mouvement)
{
    return mouvementAmount(mouvement).toDouble();
}

// Keeps a pointer to `caisses` and positions within it, so the vector must outlive the index and
// must not change under it. showLists() builds a new index after each replacement. Registers
// without a uuid can be found only by id.
MouvementsCaissePage::CaisseNames::CaisseNames(const std::vector<Caisse>& caisses)
    : m_caisses(&caisses)
{
    // The first register of a key wins: try_emplace keeps the earlier one.
    for (std::size_t i = 0; i < caisses.size(); ++i) {
        const std::string uuid = ListText::trimmedLower(caisses[i].caisseUuid.value_or(std::string()));
        if (!uuid.empty())
            m_byUuid.try_emplace(uuid, i);
        m_byId.try_emplace(caisses[i].id, i);
    }
}

QString MouvementsCaissePage::CaisseNames::labelOf(const MouvementCaisse& mouvement) const
{
    // The list's size stands for "not found". The uuid and the id are looked up separately and the
    // smaller position wins, which gives the first register in the list that matches either one: a
    // uuid match at 4 and an id match at 2 give the register at 2. Ids of zero or below are not
    // looked up.
    std::size_t best = m_caisses->size();
    const std::string uuid = ListText::trimmedLower(mouvement.caisseUuid.value_or(std::string()));
    if (!uuid.empty()) {
        if (const auto it = m_byUuid.find(uuid); it != m_byUuid.end())
            best = it->second;
    }
    if (mouvement.caisseId && *mouvement.caisseId > 0) {
        if (const auto it = m_byId.find(*mouvement.caisseId); it != m_byId.end())
            best = std::min(best, it->second);
    }
    if (best == m_caisses->size())
        return QStringLiteral("Caisse");
    return QString::fromStdString((*m_caisses)[best].nom);
}

// A negative adjustment is not an exit, so it lowers the entries. An opening of 100, an exit of 30
// and an adjustment of -5 give entries of 95 and exits of 30.
MouvementsCaissePage::Sums MouvementsCaissePage::sums(const std::vector<MouvementCaisse>& mouvements)
{
    Money entrees;
    Money sorties;
    for (const MouvementCaisse& mouvement : mouvements)
        (isExit(mouvement) ? sorties : entrees) += mouvementAmount(mouvement);
    return {QString::fromStdString(entrees.toText()), QString::fromStdString(sorties.toText())};
}

QCoro::Task<> MouvementsCaissePage::openFast()
{
    // The page may be destroyed during any wait below, so `self` is tested after each one before a
    // member is touched.
    QPointer<MouvementsCaissePage> self(this);
    m_loading = m_mouvements.empty();
    m_refreshing = !m_mouvements.empty();
    m_error.reset();
    refresh();
    // A failure here is silent: the refresh that follows reports its own.
    try {
        std::vector<Caisse> caisses = co_await m_sources.caissesLocal();
        if (!self)
            co_return;
        std::vector<MouvementCaisse> mouvements = co_await m_sources.mouvementsLocal();
        if (!self)
            co_return;
        // Only a list that holds something replaces the current one, so an empty local answer
        // never wipes what is shown. The page is then marked as refreshing, not loading, because
        // the full fetch is still to come.
        if (!caisses.empty() || !mouvements.empty()) {
            if (!caisses.empty())
                m_caisses = std::move(caisses);
            if (!mouvements.empty())
                m_mouvements = std::move(mouvements);
            showLists();
            m_loading = false;
            m_refreshing = true;
            m_error.reset();
            refresh();
        }
    } catch (const std::exception&) {
        // The load that follows reports its own failure.
        if (!self)
            co_return;
    }
    // Reached whether the local read found something, found nothing or failed. It stands after the
    // try block because co_await is not allowed inside a catch handler.
    co_await load();
}

QCoro::Task<> MouvementsCaissePage::load()
{
    // Registers alone are enough to count as shown. In that case an earlier error is kept until a
    // fetch succeeds, and is cleared only when the new lists are applied.
    const bool shown = !m_mouvements.empty() || !m_caisses.empty();
    m_loading = !shown;
    m_refreshing = shown;
    if (!shown)
        m_error.reset();
    refresh();
    QPointer<MouvementsCaissePage> self(this);
    const std::function<QCoro::Task<Fetched>()> fetchRecords =
        [this, self, caissesOf = m_sources.caisses, mouvementsOf = m_sources.mouvements]() -> QCoro::Task<Fetched> {
            std::vector<Caisse> caisses = co_await caissesOf();
            if (!self)
                co_return Fetched();
            std::vector<MouvementCaisse> mouvements = co_await mouvementsOf();
            // Both lists are replaced together once both fetches are done, so a failure of the
            // second leaves the old pair in place. Unlike the local read, an empty result does
            // replace the list here. The function moves its captured lists out, hence `mutable`,
            // and can be applied only once.
            co_return [this, caisses = std::move(caisses), mouvements = std::move(mouvements)]() mutable {
                m_caisses = std::move(caisses);
                m_mouvements = std::move(mouvements);
                m_error.reset();
                showLists();
            };
        };
    // A failure is shown only while no movement is.
    const std::function<std::optional<QString>()> failure = [this] {
        // With movements on screen the current error value is returned as it is, so a failed fetch
        // adds no new message.
        return m_mouvements.empty() ? std::optional<QString>(QString::fromLatin1(kLoadError)) : m_error;
    };
    co_await runLoad(fetchRecords, failure);
}

QCoro::Task<> MouvementsCaissePage::openCreateDialog()
{
    // MouvementDialog requires at least one register, so an empty list ends here with a warning.
    if (m_caisses.empty()) {
        FeedbackCardOptions options;
        options.duration = kNoCaisseDuration;
        AppFeedbackService::instance().showToast(this, QString::fromLatin1(kNoCaisse), FeedbackType::warning, options);
        co_return;
    }
    // The dialog takes its registers by value, so a load that finishes while it is open does not
    // shift the rows of its choice.
    const bool saved = co_await runDialog(new MouvementDialog(m_caisses, m_sources.create, this));
    if (saved)
        co_await load();
}

void MouvementsCaissePage::reload()
{
    launchDetached(load());
}

void MouvementsCaissePage::onReloadKey()
{
    // The refresh button is disabled during a refresh, but the key is not, so the same flag is
    // tested here to keep a second load from starting on top of it.
    if (!m_refreshing)
        reload();
}

void MouvementsCaissePage::create()
{
    launchDetached(openCreateDialog());
}

void MouvementsCaissePage::start()
{
    launchDetached(openFast());
}

void MouvementsCaissePage::refresh()
{
    m_syncBadge->setVisible(m_refreshing && !m_mouvements.empty());
    refreshButton()->setEnabled(!m_refreshing);
    // No filter is applied on this screen, so the filtered flag simply repeats the one for all
    // records.
    showState({.loading = m_loading,
               .hasRecords = !m_mouvements.empty(),
               .hasError = m_error.has_value(),
               .hasFilteredRecords = !m_mouvements.empty()});
}

void MouvementsCaissePage::showLists()
{
    // The sums run over the whole list, so they are worked out here, when the data changes, and
    // not on each refresh().
    const Sums totals = sums(m_mouvements);
    m_entrees->setValue(MoneyText::amount(totals.entrees, QStringLiteral("FC")));
    m_sorties->setValue(MoneyText::amount(totals.sorties, QStringLiteral("FC")));
    m_names = std::make_unique<CaisseNames>(m_caisses);
    // Cards are built as they are painted: the list may hold a hundred thousand movements.
    body()->grid()->cards()->setCardSource(int(m_mouvements.size()), [this](int row) {
        // The row is a position in m_mouvements read at paint time, against the count given above.
        // A replaced list therefore needs a new card source before control returns to the event
        // loop.
        return cardOf(m_mouvements[std::size_t(row)]);
    });
}

// Needs m_names, which showLists() sets before it installs the card source that calls this.
CardData MouvementsCaissePage::cardOf(const MouvementCaisse& mouvement) const
{
    const bool sortie = isExit(mouvement);
    const Money value = mouvementAmount(mouvement);
    CardData card;
    card.icon = sortie ? LineIcon::arrowDown : LineIcon::arrowUp;
    card.title = QString::fromStdString(mouvement.title());
    card.subtitle = m_names->labelOf(mouvement) + QStringLiteral("  ") + DateText::shown(mouvement.dateMouvement);
    // A negative adjustment carries its own sign.
    const QString sign = sortie ? QStringLiteral("-") : (value.cents() < 0 ? QString() : QStringLiteral("+"));
    card.value = sign + MoneyText::amount(value, QStringLiteral("FC"));
    card.valueColor = sortie ? kExitColor : ThemeColors::primary(this);
    const std::string observation = mouvement.observation.value_or(std::string());
    // The observation takes precedence and the motif only fills in for it. When both are empty or
    // absent the card has no chip.
    const std::string note = !observation.empty() ? observation : mouvement.motif.value_or(std::string());
    if (!note.empty())
        card.chips = {QString::fromStdString(note)};
    card.opens = false;
    return card;
}
