#pragma once

#include "widgets/rounded_panel.h"

class LocalDataLabel;
class QHBoxLayout;
class ResponsiveRow;
class StatusPill;

// The header card of a list screen: a row of pills (the connection pill
// first), the title and its line, and the actions, which stand at the right of
// the texts from `breakpoint` and below them, aligned to the end, narrower.
class ListScreenHeader final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListScreenHeader)

public:
    ListScreenHeader(const QString& title, const QString& subtitle, int breakpoint, QWidget* parent = nullptr);

    void setOnline(bool online);
    // Shows or hides the quiet "Données locales" beside the connection pill.
    void setLocalData(bool local);
    LocalDataLabel* localDataLabel() const { return m_localData; }
    StatusPill* statusPill() const { return m_statusPill; }
    QHBoxLayout* pills() const { return m_pills; }
    QHBoxLayout* actions() const { return m_actions; }
    ResponsiveRow* row() const { return m_row; }

private:
    StatusPill* m_statusPill;
    LocalDataLabel* m_localData;
    QHBoxLayout* m_pills;
    QHBoxLayout* m_actions;
    ResponsiveRow* m_row;
};
