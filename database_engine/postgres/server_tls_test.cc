// A server reached over TLS with the certificate checked (sslmode=verify-full): the test run's
// own certificate authority and server certificate (scripts/with-postgres, WITH_POSTGRES_TLS=on)
// let the engine in, encrypted; a host name the certificate does not name and a certificate
// that an authority the client does not trust signed are refused before any login, with 3001.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "automation/error.h"
#include "database_engine/engine.h"
#include "database_engine/engine_errors.h"
#include "database_engine/expense_file.h"
#include "database_engine/sqlite/testing/raised.h"
#include "database_engine/testing/test_database.h"
#include "gtest/gtest.h"

namespace database_engine {
namespace {

using automation::Utf16FromUtf8;
using testing::QueryRaw;
using testing::Raised;
using testing::RaisedBy;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) +
                             " is not set: run this test through WITH_POSTGRES_TLS=on "
                             "scripts/with-postgres (its ctest entry does)");
  }
  return value;
}

// `uri` with its sslrootcert=... replaced by `root`.
std::string WithRoot(const std::string& uri, const std::string& root) {
  const size_t at = uri.find("sslrootcert=");
  return uri.substr(0, at) + "sslrootcert=" + root;
}

class ServerTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool made = false;
    if (!made) CreateExpenseDatabase(uri_);  // over TLS, as every step below
    made = true;
  }
  static std::shared_ptr<Database> Open(const std::string& uri) {
    return SharedEngine().Workspaces(0).OpenDatabase(Utf16FromUtf8(uri));
  }
  const std::string uri_ = Environment("EXPENSE_TEST_POSTGRES_TLS_URI");
};

TEST_F(ServerTlsTest, AServerWhoseCertificateIsCheckedIsUsedEncrypted) {
  auto database = Open(uri_ + "&application_name=tls_checked");
  auto records = database->OpenRecordset(u"Expenses");
  records->AddNew();
  records->SetCollect(u"EmployeeId", automation::Variant::String(u"TLS"));
  records->Update();
  records->MoveFirst();
  EXPECT_EQ(records->FieldValue(u"EmployeeId").ToString(), u"TLS");
  // Seen from the server, over its Unix socket: the engine's session is encrypted.
  EXPECT_EQ(QueryRaw(testing::TestServerUri(),
                     "SELECT string_agg(s.ssl::text, ',') FROM pg_stat_ssl s JOIN "
                     "pg_stat_activity a USING (pid) WHERE a.application_name = 'tls_checked'"),
            "true");
}

TEST_F(ServerTlsTest, AWrongHostNameOrAnUntrustedCertificateIsRefused) {
  struct Case {
    const char* what;
    std::string uri;
    const char* reason;  // in the description, from libpq
  };
  std::string by_address = uri_;
  by_address.replace(by_address.find("@localhost:"), 11, "@127.0.0.1:");
  const Case cases[] = {
      {"a host name the certificate does not name", by_address, "does not match host name"},
      {"signed by an authority the client does not trust",
       WithRoot(uri_, Environment("EXPENSE_TEST_POSTGRES_TLS_OTHER_ROOT")),
       "certificate verify failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Raised raised = RaisedBy([&] { Open(c.uri); });
    EXPECT_EQ(raised.number, engine_error::kNoSuchFile) << raised.description;
    EXPECT_NE(raised.description.find("could not be trusted"), std::string::npos)
        << raised.description;
    EXPECT_NE(raised.description.find(c.reason), std::string::npos) << raised.description;
  }
}

}  // namespace
}  // namespace database_engine
