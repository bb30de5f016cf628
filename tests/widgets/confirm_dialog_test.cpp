#include "widgets/confirm_dialog.h"

#include "core/utils/async_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/timer_driver.h"
#include "widgets/label_factory.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTextDocument>


namespace {

const QString kMarkupName = QStringLiteral(R"(<a href="x:y">z</a> & <b>co</b>)");

} // namespace

// A client or register named like markup is shown with its tags as text: the
// question never becomes a live link.
TEST(ConfirmDialogTest, DataInTheQuestionIsPlainText)
{
    launchDetached([]() -> QCoro::Task<> {
        co_await ConfirmDialog::ask(nullptr, QStringLiteral("Supprimer"),
            QStringLiteral("Le client ") + kMarkupName + QStringLiteral(" sera supprime."), QStringLiteral("Annuler"),
            QStringLiteral("Supprimer"));
    }());
    ASSERT_TRUE(testsupport::waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    QMessageBox* box = testsupport::openConfirmDialog();
    EXPECT_EQ(box->informativeText(), QStringLiteral("Le client ") + kMarkupName + QStringLiteral(" sera supprime."));
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_FALSE(informative->openExternalLinks());
    EXPECT_EQ(informative->text(), box->informativeText());
    testsupport::answerConfirmDialog(QStringLiteral("Annuler"));
}

// A tooltip built from data reads back as the data, whatever it holds.
TEST(PlainToolTip, ShowsTheTextAsTyped)
{
    for (const QString& text : {kMarkupName, QStringLiteral("Loyer <i>mars</i>"), QStringLiteral("Cafe & the")}) {
        QTextDocument shown;
        shown.setHtml(plainToolTip(text));
        EXPECT_EQ(shown.toPlainText(), text);
    }
    EXPECT_EQ(plainToolTip(QString()), QString());
}
