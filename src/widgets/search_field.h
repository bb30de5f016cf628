#pragma once

#include <QLineEdit>

class QAction;

// The search box of the list screens. Its query is the text trimmed and
// lower-cased; the clear button shows only while the query is not empty, and
// Escape clears the field.
class SearchField final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchField)

public:
    explicit SearchField(const QString& hint, QWidget* parent = nullptr);

    const QString& query() const { return m_query; }
    bool isClearShown() const;

signals:
    void queryChanged(const QString& query);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onTextChanged(const QString& text);

    QString m_query;
    QAction* m_clear;
};
