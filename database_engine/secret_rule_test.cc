// The secret rule (server_name.h): no text that the engine gives shows any part of a password
// of the database name, whatever its spelling; names that the client library would misread are
// refused in the engine's own words. Every name is tried in a network namespace of the test's
// own, so that none can make a lookup leave the machine.
#include <algorithm>
#include <string>
#include <vector>

#include "automation/utf8.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/server_name.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/secret_names.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using testing::RaisedBy;
using testing::SecretNames;
using testing::SecretPartIn;

constexpr char kRecordEnd = '\x1e';

// Names that the client library would misread or refuse: a broken or zero percent-encoding, or
// a raw '@' inside the password.
bool MustBeRefused(const std::string& name) {
  if (!IsServerName(name)) return false;
  return name.find("%zz") != std::string::npos || name.find("%00") != std::string::npos ||
         name.find('@') != name.rfind('@');
}

TEST(SecretRule, NoNameShowsAnyPartOfItsPassword) {
  for (const testing::SecretName& secret : SecretNames()) {
    const std::string shown = MaskedServerName(secret.name);
    EXPECT_EQ(SecretPartIn(shown, secret.secret_forms), std::nullopt)
        << secret.name << " is shown as " << shown;
    EXPECT_NE(shown.find("***"), std::string::npos) << secret.name << " is shown as " << shown;
  }
}

TEST(SecretRule, AServerNameWithAZeroCharacterIsRefused) {
  // The client library would read it only up to the zero, another name than the one shown.
  const std::string name =
      std::string("postgresql://clerk@db/ledger") + '\0' + "?password=Kq7vZx9w";
  EXPECT_NE(ServerNameProblem(name).find("zero character"), std::string::npos);
  EXPECT_EQ(MaskedServerName(name), "postgresql://***");
}

TEST(SecretRule, NoEngineErrorShowsAnyPartOfThePassword) {
  const std::vector<testing::SecretName> names = SecretNames();
  std::string why_not;
  const std::optional<std::string> answers = testing::RunWithoutNetwork(
      [&] {
        std::string descriptions;
        for (const testing::SecretName& secret : names) {
          descriptions +=
              RaisedBy([&] {
                SharedEngine().Workspaces(0).OpenDatabase(automation::Utf16FromUtf8(secret.name));
              }).description +
              kRecordEnd;
        }
        return descriptions;
      },
      &why_not);
  if (!answers) GTEST_SKIP() << "no network namespace of the test's own: " << why_not;
  size_t start = 0;
  for (const testing::SecretName& secret : names) {
    const size_t end = answers->find(kRecordEnd, start);
    ASSERT_NE(end, std::string::npos) << "no answer for " << secret.name;
    const std::string description = answers->substr(start, end - start);
    start = end + 1;
    EXPECT_FALSE(description.empty()) << secret.name << " opened";
    EXPECT_EQ(SecretPartIn(description, secret.secret_forms), std::nullopt)
        << secret.name << " gave: " << description;
    if (MustBeRefused(secret.name)) {
      EXPECT_NE(description.find("is not a connection URI that can be used"), std::string::npos)
          << secret.name << " gave: " << description;
    }
  }
}

// The client library's own messages quote what it could not read; whatever of a password is
// left in them after the password's spellings are taken out goes with its quoted fragment.
TEST(SecretRule, TheClientLibrarysMessagesLoseEveryPartOfThePassword) {
  struct Case {
    std::string name, message, secret;
  };
  for (const Case& c : std::vector<Case>{
           {"postgresql://clerk:SEC%zzRET@host/db", "invalid percent-encoded token: \"SEC%zzRET\"",
            "SEC%zzRET"},
           {"postgresql://clerk:Se%40cr@et-Tail9@host/db",
            "could not translate host name \"et-Tail9@host\" to address: Name or service not known",
            "Se@cr@et-Tail9"},
           {"postgresql://clerk@host/db?pass%77ord=Pa%2Fss%3Fword",
            "FATAL:  password \"Pa/ss?word\" and \"Pa%2Fss%3Fword\" and \"%50%61%2f%73\" were "
            "refused",
            "Pa/ss?word"},
           {"/srv/host=db password='It\\'s Me9' x.db", "The file '/srv/host=db It's Me9' is gone",
            "It's Me9"},
       }) {
    const std::string masked = MaskedMessage(c.message, c.name);
    EXPECT_EQ(SecretPartIn(masked, {c.secret, "Pa%2Fss%3Fword", "%50%61%2f%73"}), std::nullopt)
        << c.message << " became " << masked;
    EXPECT_NE(masked.find("***"), std::string::npos) << masked;
  }
  // A password that holds quotes and the mask itself still ends with every part of it gone.
  const std::string quoting_password = "\"***\"x\"***";
  const std::string quoting =
      MaskedMessageOfPassword("said \"\"***\"x\"***\"\" twice", quoting_password);
  EXPECT_EQ(SecretPartIn(quoting, {quoting_password}), std::nullopt) << quoting;
  // A message that quotes nothing of the password keeps its words.
  EXPECT_EQ(
      MaskedMessage("could not connect to \"db.example\"", "postgresql://a:Zz9-Qq8@db.example/x"),
      "could not connect to \"db.example\"");
}

// What the server says outside an error goes through the engine's words: a warning to standard
// error on one line, marked as the engine's, less the password; a notice is dropped.
TEST(SecretRule, TheServersWarningsAreTheEnginesLinesWithoutThePassword) {
  testing::TestDatabase database(testing::Backend::kServer);
  constexpr char kPassword[] = "Zk9-Secret-77";
  testing::ExecRaw(database.name(),
                   "CREATE FUNCTION warn_of_end() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "RAISE NOTICE 'chatter of a statement'; "
                   "RAISE WARNING 'terminating connection: %', '" +
                       std::string(kPassword) +
                       "'; RETURN NEW; END $$; "
                       "CREATE TRIGGER warn BEFORE INSERT ON \"Expenses\" "
                       "FOR EACH ROW EXECUTE FUNCTION warn_of_end()");
  // The test server's socket asks for no password; the session holds this one all the same.
  const std::string uri = database.name() + "&password=" + kPassword;
  auto opened = SharedEngine().Workspaces(0).OpenDatabase(automation::Utf16FromUtf8(uri));
  auto records = opened->OpenRecordset(u"Expenses");
  ::testing::internal::CaptureStderr();
  records->AddNew();
  records->SetCollect(u"EmployeeId", automation::Variant::String(u"E1"));
  records->Update();
  const std::string said = ::testing::internal::GetCapturedStderr();
  opened->Close();
  EXPECT_NE(said.find("Database engine: the database server '"), std::string::npos) << said;
  EXPECT_NE(said.find("warns: terminating connection: ***"), std::string::npos) << said;
  EXPECT_EQ(SecretPartIn(said, {kPassword}), std::nullopt) << said;
  EXPECT_EQ(said.find("chatter"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
}  // namespace database_engine
