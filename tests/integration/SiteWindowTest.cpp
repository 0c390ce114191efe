// The folder window opened on a site address: which arguments are addresses, and a window on the
// FTP peer that asks again after a refused password and then shows the site's folder, not the
// login folder, with the client's conversation in its log.
#include "files/QVRemoteLogController.h"
#include "platform/MainQueue.h"
#include "shell/WorkspaceUtilities.h"
#include "app/FolderWindow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(SiteWindow, SiteAddressesOpenTheSitesFolderAndAskAgainAfterARefusedPassword) {
    const struct {
        const char* argument;
        bool site;
    } arguments[] = {
        {"ftp://user@example.org:2121/www", true}, {"sftp://example.org", true}, {"dav://example.org/dav", true},
        {"https://example.org/", true},          {"/tmp/folder", false},       {"ftp:/no-host", false},
        {"file:///tmp", false},                  {"mailto:a@example.org", false},
    };
    for (const auto& a : arguments) EXPECT_EQ(FolderWindow::isSiteAddress(a.argument), a.site) << a.argument;

    // A path holding U+202E is titled with its code: drawn raw, ".../d", U+202E, "lmth" reads
    // as ".../d/html", another folder.
    const QTemporaryDir local;
    const QString posing = QString::fromUtf8("d\u202Elmth");
    ASSERT_TRUE(QDir(local.path()).mkpath(posing));
    const struct {
        QString path;
        const char* title;
    } titled[] = {
        {local.path() + "/" + posing, "d<U+202E>lmth"},
        {"dav://user@127.0.0.1:9/dav/" + posing + "/", "dav://user@127.0.0.1:9/dav/d<U+202E>lmth/"},
    };
    for (const auto& t : titled) {
        const FolderWindow window(t.path);
        EXPECT_EQ(window.windowTitle(), QString(t.title)) << window.windowTitle().toStdString();
    }

    const int port = qEnvironmentVariableIntValue("QORVEL_FTP_PORT");
    ASSERT_GT(port, 0) << "peer not started";
    const QString root = qEnvironmentVariable("QORVEL_FTP_ROOT");
    QDir(root).mkpath("www/css");
    QFile page(root + "/www/index.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();

    const QString user = qEnvironmentVariable("QORVEL_PEER_USER");
    FolderWindow window(QString("ftp://%1:wrong@127.0.0.1:%2/www").arg(user).arg(port));
    QVCredentialsController* sheet = nullptr;
    ASSERT_TRUE(MainQueue::runUntil([&] { return (sheet = window.findChild<QVCredentialsController*>()) && sheet->isVisible(); },
                                    std::chrono::seconds(30)));
    EXPECT_EQ(sheet->usernameField()->text(), user);
    sheet->passwordField()->setText(qEnvironmentVariable("QORVEL_PEER_PASSWORD"));
    sheet->setUseKeychain(false);
    sheet->okButton()->click();

    auto rows = [&] {
        QStringList names;
        for (int row = 0; row < window.model()->rowCount(); ++row) names << window.model()->index(row, 0).data().toString();
        return names;
    };
    EXPECT_TRUE(MainQueue::runUntil([&] { return rows() == QStringList({"css", "index.html"}); }, std::chrono::seconds(30)))
        << rows().join(",").toStdString();
    // The site's folder has no local copy to borrow an icon from, yet shows as a folder.
    const QImage folderIcon = window.model()->index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_EQ(folderIcon.convertToFormat(QImage::Format_ARGB32),
              WorkspaceUtilities::folderIconOfSize(QSize(16, 16)).convertToFormat(QImage::Format_ARGB32));
    const QString log = window.connectionLog()->logString();
    EXPECT_TRUE(log.contains("530") && log.contains("230")) << log.toStdString();
    QDir(root + "/www").removeRecursively();
}

// Addresses of accounts without a password, as the command line gives them: an FTP account
// with an empty password, answered on the sheet with nothing, and a WebDAV site that asks for
// no login. Both show the site's folder.
TEST(SiteWindow, AccountsWithoutAPasswordConnectFromTheirAddress) {
    const struct {
        const char* what;
        QString address;
        QString root;
    } rows[] = {
        {"FTP, an empty password",
         QString("ftp://%1@127.0.0.1:%2/").arg(qEnvironmentVariable("QORVEL_FTP_NOPASSWORD_USER")).arg(qEnvironmentVariableIntValue("QORVEL_FTP_PORT")),
         qEnvironmentVariable("QORVEL_FTP_NOPASSWORD_ROOT")},
        {"WebDAV without a login", QString("http://127.0.0.1:%1/open/").arg(qEnvironmentVariableIntValue("QORVEL_DAV_PORT")),
         qEnvironmentVariable("QORVEL_DAV_OPEN_ROOT")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_FALSE(row.root.isEmpty()) << "peer not started";
        QFile page(row.root + "/open.html");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.close();
        FolderWindow window(row.address);
        QVCredentialsController* sheet = nullptr;
        ASSERT_TRUE(MainQueue::runUntil([&] { return (sheet = window.findChild<QVCredentialsController*>()) && sheet->isVisible(); },
                                        std::chrono::seconds(30)));
        sheet->setUseKeychain(false);
        sheet->okButton()->click();
        EXPECT_TRUE(MainQueue::runUntil(
            [&] { return window.model()->rowCount() == 1 && window.model()->index(0, 0).data().toString() == "open.html"; },
            std::chrono::seconds(30)));
        QFile::remove(row.root + "/open.html");
    }
}

// A site whose server is down: one alert, which names the folder it could not list and says
// what the client said (the connection was refused), as tnftp alone says it.
TEST(SiteWindow, AServerThatIsDownIsNamedWithTheFolderAndTheRefusedConnection) {
    // A port on which nothing listens: one just bound and let go.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    const int port = ntohs(address.sin_port);
    FolderWindow window(QString("ftp://%1:%2@127.0.0.1:%3/www")
                            .arg(qEnvironmentVariable("QORVEL_PEER_USER"), qEnvironmentVariable("QORVEL_PEER_PASSWORD"))
                            .arg(port));
    ASSERT_TRUE(MainQueue::runUntil([&] { return !window.findChildren<QMessageBox*>().isEmpty(); }, std::chrono::seconds(30)));
    MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(1000));
    const QList<QMessageBox*> alerts = window.findChildren<QMessageBox*>();
    ASSERT_EQ(alerts.size(), 1);
    const QString said = alerts.first()->informativeText() + alerts.first()->detailedText();
    EXPECT_FALSE(said.contains("\"\"")) << said.toStdString();
    EXPECT_TRUE(said.contains("the site's top folder")) << said.toStdString();
    // tnftp writes the reason ("Connection refused") to its error stream after the words before
    // it, and may do so after its prompt has ended the reply: the refused connection is named by
    // tnftp's own words for it.
    EXPECT_TRUE(said.contains("Can't connect to")) << said.toStdString();
}
