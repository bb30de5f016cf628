/*
 * Drives real file dialogs without blocking the test: a coroutine waits for the path while the
 * test polls until the dialog is visible, sets it by code, closes it and polls again for the
 * answer. The two sides meet in a shared slot.
 */
#include "widgets/widget_file_dialogs.h"

#include "support/await_task.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using testsupport::waitUntil;

using Answer = std::shared_ptr<std::optional<std::optional<QString>>>;

// The outer optional says whether the dialog has answered, the inner one whether it gave a path,
// so a cancel is a filled slot holding nothing. The coroutine keeps its own copy of the pointer,
// which keeps the slot alive while it waits.
QCoro::Task<> answerInto(QCoro::Task<std::optional<QString>> task, Answer out)
{
    *out = co_await std::move(task);
}

// Top-level widgets include hidden ones; the visibility test keeps a dialog already closed from
// being taken for the next.
QFileDialog* shownDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The save dialog proposes the name, filters on the extension and answers the
// path chosen; cancelling answers none.
TEST(WidgetFileDialogsTest, SaveDialogAnswersThePathOrNothing)
{
    QTemporaryDir folder;
    WidgetFileDialogs dialogs;

    auto answer = std::make_shared<std::optional<std::optional<QString>>>();
    answerInto(dialogs.saveFile(QStringLiteral("Enregistrer"), QStringLiteral("b.json"), QStringLiteral("json")),
               answer);
    ASSERT_TRUE(waitUntil([] { return shownDialog() != nullptr; }));
    QFileDialog* dialog = shownDialog();
    EXPECT_EQ(dialog->windowTitle(), "Enregistrer");
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"JSON (*.json)"});
    // Selected files come with their folder, so only the part after the last slash is compared.
    EXPECT_EQ(dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1), "b.json");
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_FALSE(answer->value().has_value());

    // A new slot is needed: the first is already filled, and the wait for an answer would end at
    // once.
    answer = std::make_shared<std::optional<std::optional<QString>>>();
    answerInto(dialogs.saveFile(QStringLiteral("Enregistrer"), QStringLiteral("b.json"), QStringLiteral("json")),
               answer);
    ASSERT_TRUE(waitUntil([] { return shownDialog() != nullptr; }));
    dialog = shownDialog();
    dialog->setDirectory(folder.path());
    // The name differs from the proposed "b.json", so the answer must come from the choice; no
    // such file exists yet, so no overwrite question appears.
    dialog->selectFile(QDir(folder.path()).filePath(QStringLiteral("copie.json")));
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it; the dialog still checks the choice
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(answer->value(), QDir(folder.path()).filePath(QStringLiteral("copie.json")));
}

// The open dialog takes one existing file.
TEST(WidgetFileDialogsTest, OpenDialogAnswersAnExistingFile)
{
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("b.json"));
    QFile file(path);
    // The file must exist on disk, since this file mode refuses a missing one; its content does
    // not matter.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    WidgetFileDialogs dialogs;

    auto answer = std::make_shared<std::optional<std::optional<QString>>>();
    answerInto(dialogs.openFile(QStringLiteral("json")), answer);
    ASSERT_TRUE(waitUntil([] { return shownDialog() != nullptr; }));
    QFileDialog* dialog = shownDialog();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->setDirectory(folder.path());
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it; the dialog still checks the choice
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(answer->value(), path);
}

} // namespace
