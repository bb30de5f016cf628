#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>

class QStackedLayout;

// The user's personal profile: ten texts kept in the preferences under the
// `profile_*` keys. Three of them (name, e-mail, phone) are also the local
// account's fallbacks; this screen writes them as typed and no other key.
class ProfileEditPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProfileEditPage)

public:
    static constexpr int kTwoPerRowWidth = 720;
    static constexpr int kMaxWidth = 980;
    static const QString kSavedText;
    static const QString kNameRequired;

    explicit ProfileEditPage(QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }

    QCoro::Task<> _load();
    // Does nothing while the values are being read.
    QCoro::Task<> _save();

private:
    struct Field {
        QString key;
        std::function<QString()> text;
        std::function<void(const QString&)> setText;
    };

    QWidget* buildForm();
    void leave();

    QList<Field> m_fields;
    std::function<bool()> m_validate;
    bool m_loading = true;
    QStackedLayout* m_views = nullptr;
};
