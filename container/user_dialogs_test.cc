// The desktop's dialogs: one box at a time, modal and centred over the window, the error's
// number, source and description under Details, repeats not shown twice, and questions whose
// buttons answer to their access keys.
#include "container/user_dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <memory>

namespace container {
namespace {

using ::testing::HasSubstr;

class UserDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(100, 100, 700, 500);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    dialogs_ = std::make_unique<MessageBoxDialogs>(window_.get());
  }
  void TearDown() override {
    dialogs_.reset();
    window_.reset();
    QCoreApplication::processEvents();
  }
  // Closes the box up now, as its OK button would, and lets the next one come.
  void Dismiss() {
    ASSERT_NE(dialogs_->showing(), nullptr);
    dialogs_->showing()->button(QMessageBox::Ok)->click();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  // Answers the question that `ask` puts up by pressing Alt+`key` in it. An access key works only
  // in the active window, and a busy machine may activate the question late: the key waits for
  // that, and is pressed again (a few times at most) when the window system let a press go by
  // while the question settled. A question the keys leave open is closed (its escape answer), so
  // that a fault fails the test instead of leaving it waiting for an answer that never comes.
  template <class Ask>
  auto AnswerWithAccessKey(Qt::Key key, Ask ask) {
    QTimer::singleShot(50, [key] {
      QPointer<QWidget> question = QApplication::activeModalWidget();
      ASSERT_FALSE(question.isNull());
      if (!QTest::qWaitForWindowActive(question)) ADD_FAILURE() << "the question never showed";
      auto answered = [&] { return question.isNull() || !question->isVisible(); };
      for (int press = 0; press < 5 && !answered(); ++press) {
        QTest::keyClick(question, key, Qt::AltModifier);
        if (QTest::qWaitFor(answered, 1000)) break;
      }
      if (!answered()) {
        ADD_FAILURE() << "Alt+" << QKeySequence(key).toString().toStdString()
                      << " left the question open";
        question->close();
      }
    });
    return ask();
  }

  std::unique_ptr<QWidget> window_;
  std::unique_ptr<MessageBoxDialogs> dialogs_;
};

TEST_F(UserDialogsTest, ErrorsComeOneAtATimeModalCentredWithTheirDetails) {
  const automation::ComError not_found(3024, u"Database engine", u"The file 'x.db' is missing.");
  const automation::ComError locked(3218, u"Database engine", u"The file is locked.");
  dialogs_->ShowError(QStringLiteral("The database could not be opened."), not_found);
  dialogs_->ShowError(QStringLiteral("The database could not be opened."), not_found);  // again
  dialogs_->ShowMessage(QStringLiteral("Expense reminder"), QStringLiteral("Time to submit."));
  dialogs_->ShowError(QStringLiteral("The row could not be stored."), locked,
                      QStringLiteral("ctlExpenseDetail1 could not finish the click on cmdUpdate"));

  QMessageBox* box = dialogs_->showing();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(dialogs_->waiting(), 2u);  // the repeat is not shown twice
  EXPECT_EQ(box->text(), "The database could not be opened.");
  EXPECT_THAT(box->detailedText().toStdString(),
              HasSubstr("Error number: 3024\nSource: Database engine\n"
                        "Description: The file 'x.db' is missing."));
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(box->isVisible());
  const QPoint off = box->frameGeometry().center() - window_->frameGeometry().center();
  EXPECT_LE(off.manhattanLength(), 4) << off.x() << "," << off.y();

  Dismiss();
  ASSERT_NE(dialogs_->showing(), nullptr);
  EXPECT_EQ(dialogs_->showing()->text(), "Time to submit.");
  EXPECT_TRUE(dialogs_->showing()->detailedText().isEmpty());
  Dismiss();
  ASSERT_NE(dialogs_->showing(), nullptr);
  EXPECT_EQ(dialogs_->showing()->text(), "The row could not be stored.");
  EXPECT_THAT(dialogs_->showing()->detailedText().toStdString(),
              HasSubstr("Where: ctlExpenseDetail1 could not finish the click on cmdUpdate\n"
                        "Error number: 3218"));
  Dismiss();
  EXPECT_EQ(dialogs_->showing(), nullptr);
  EXPECT_EQ(dialogs_->waiting(), 0u);
}

TEST_F(UserDialogsTest, QuestionsAnswerToTheAccessKeysOfTheirButtons) {
  const struct {
    Qt::Key key;
    SaveChoice choice;
  } saves[] = {{Qt::Key_S, SaveChoice::kSave},
               {Qt::Key_D, SaveChoice::kDiscard},
               {Qt::Key_C, SaveChoice::kCancel}};
  for (const auto& c : saves) {
    EXPECT_EQ(AnswerWithAccessKey(c.key,
                                  [this] {
                                    return dialogs_->AskToSave(QStringLiteral("Expense desk"),
                                                               QStringLiteral("Save changes?"));
                                  }),
              c.choice)
        << static_cast<int>(c.key);
  }
  for (bool yes : {true, false}) {
    EXPECT_EQ(AnswerWithAccessKey(yes ? Qt::Key_Y : Qt::Key_N,
                                  [this] {
                                    return dialogs_->Confirm(QStringLiteral("Delete expense"),
                                                             QStringLiteral("Delete expense 2?"));
                                  }),
              yes);
  }
}

TEST_F(UserDialogsTest, AQuestionOfItsOwnAnswersToItsKeysAndEnterOrEscapeGiveTheSafeChoice) {
  Question question;
  question.title = QStringLiteral("Unsaved changes");
  question.text = QStringLiteral("Save the changes to expense 6?");
  question.detail = QStringLiteral("What you typed is not stored yet.");
  question.table = {{"Field", "Stored", "Typed"}, {"Amount spent", "12.50", "14.00"}};
  question.choices = {"&Save", "&Discard", "&Cancel"};
  question.default_choice = 2;
  question.cancel_choice = 2;
  auto ask = [&] { return dialogs_->Ask(question); };
  EXPECT_EQ(AnswerWithAccessKey(Qt::Key_S, ask), 0);
  EXPECT_EQ(AnswerWithAccessKey(Qt::Key_D, ask), 1);
  EXPECT_EQ(AnswerWithAccessKey(Qt::Key_C, ask), 2);
  // What the box shows, and the keys that need no letter: Enter takes the default, Escape the
  // choice that loses nothing.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    question.default_choice = key == Qt::Key_Return ? 2 : 0;
    QTimer::singleShot(50, [key] {
      QPointer<QWidget> box = QApplication::activeModalWidget();
      ASSERT_FALSE(box.isNull());
      EXPECT_EQ(box->findChild<QLabel*>("questionText")->text(), "Save the changes to expense 6?");
      auto* table = box->findChild<QTableWidget*>("questionTable");
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->item(0, 2)->text(), "14.00");
      EXPECT_TRUE(QTest::qWaitForWindowActive(box));
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box.data(), key);
      if (!QTest::qWaitFor([&] { return box.isNull() || !box->isVisible(); }, 2000)) box->close();
    });
    EXPECT_EQ(dialogs_->Ask(question), 2) << static_cast<int>(key);
  }
}

TEST_F(UserDialogsTest, AnErrorDuringAQuestionWaitsUntilItIsAnswered) {
  QTimer::singleShot(30, [this] {
    dialogs_->ShowError(QStringLiteral("A tick failed."),
                        automation::ComError(380, u"Chimewatch", u"Invalid property value"));
  });
  const bool agreed = AnswerWithAccessKey(Qt::Key_Y, [this] {
    return dialogs_->Confirm(QStringLiteral("Delete expense"), QStringLiteral("Delete?"));
  });
  EXPECT_TRUE(agreed);
  // Nothing stacked on the question; the error follows it.
  QCoreApplication::processEvents();
  ASSERT_NE(dialogs_->showing(), nullptr);
  EXPECT_EQ(dialogs_->showing()->text(), "A tick failed.");
}

}  // namespace
}  // namespace container
