#pragma once

#include <QWidget>

// A black veil with a centred spinner over the whole of its parent while an
// operation runs. It takes every pointer event so nothing under it can be
// tapped twice; what lies outside the parent stays usable.
class BusyLayer final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BusyLayer)

public:
    // `opacity` is the veil's share of black, 0.08 on most screens. With a
    // `cardText`, the spinner stands in a small card above that text.
    BusyLayer(QWidget* covered, qreal opacity, const QString& cardText = {});

    void setBusy(bool busy);
    bool isBusy() const { return isVisible(); }
    qreal veilOpacity() const { return m_opacity; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_opacity;
};
