#pragma once

#include "core/network/network_service.h"
#include "core/settings/settings_service.h"
#include "core/utils/clock.h"
#include "models/facture_response.h"
#include "services/pos_ticket_data.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class OrdamontexLayout;
class QLabel;

// The receipt of a sale: the ticket card on screen, printing of the 80 mm
// receipt through the print dialog, and "Nouvelle vente" back to an empty
// sale screen. Reads the stored sale only; writes nothing.
class PosTicketPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PosTicketPage)

public:
    static constexpr const char* kJobName = "Document";

    // What the receipt reads: the billing settings, the connection, the time it is drawn at.
    struct Services {
        SettingsService& settings;
        NetworkService& network;
        const Clock& clock;
    };

    PosTicketPage(FactureResponse facture, Services services, QWidget* parent = nullptr);

    const PosTicketData& ticket() const { return m_ticket; }
    bool isOnline() const { return m_isOnline; }
    // Empty when the notice is hidden.
    QString noticeText() const;
    // Prints the receipt of `data`; a failure leaves the screen as it was.
    QCoro::Task<> printTicket(PosTicketData data);
    void newSale();

private:
    QCoro::Task<> checkOnline();
    QWidget* buildBody();
    QWidget* buildTicketCard();
    void refreshNotice();
    void closeScreen();

    Services m_services;
    FactureResponse m_facture;
    PosTicketData m_ticket;
    bool m_isOnline = true;
    OrdamontexLayout* m_frame = nullptr;
    QLabel* m_notice = nullptr;
};
