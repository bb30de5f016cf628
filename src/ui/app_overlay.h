#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

// The layer drawn above the pages of a navigation stack: messages, toasts and
// loaders are inserted here and removed again. Entries are child widgets of the
// host kept above the pages; bottom entries stack upwards from the bottom edge,
// oldest lowest, so stacked toasts stay readable.
class AppOverlay final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppOverlay)

public:
    enum class Placement { fill, bottom };

    static constexpr int kSideMargin = 12;
    static constexpr int kBottomMargin = 16;
    static constexpr int kSpacing = 8;

    explicit AppOverlay(QWidget* host);

    // The overlay of the navigation stack that encloses `context` (or of the
    // stack in its window), or nullptr.
    static AppOverlay* of(QWidget* context);

    // The widget above whose pages the entries are drawn.
    QWidget* host() const { return m_host; }

    // Takes ownership and shows the entry at the top of the overlay.
    void insert(QWidget* entry, Placement placement);
    // Hides and releases the entry; an unknown or removed entry is ignored.
    void remove(QWidget* entry);
    // Removes the entry from whichever overlay holds it; released either way.
    static void discard(QWidget* entry);
    bool contains(const QWidget* entry) const;
    // Live entries, oldest first.
    QList<QWidget*> entries() const;
    // Keeps the entries above a page that was just added.
    void raiseEntries();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> widget;
        Placement placement;
    };

    void relayout();
    void prune();

    QWidget* m_host;
    std::vector<Entry> m_entries;
};
