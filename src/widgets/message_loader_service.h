#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class LoaderOverlay;
class QWidget;

// The blocking loader with a message that screens show around every write the
// user waits for. Shows are not counted: one `hideLoader` removes it however
// many `showLoader` calls came before. No time-out.
class MessageLoaderService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageLoaderService)

public:
    MessageLoaderService() = default;
    static MessageLoaderService& instance();

    // Shows the loader in the overlay found from `context`, or changes the
    // message of the one already shown. Without an overlay it prints
    // "LOADER_OVERLAY_NOT_READY" and shows nothing.
    void showLoader(QWidget* context, std::optional<QString> message = {});
    void hideLoader();

    bool isShowing() const;
    LoaderOverlay* entry() const;

private:
    QPointer<LoaderOverlay> m_entry;
};
