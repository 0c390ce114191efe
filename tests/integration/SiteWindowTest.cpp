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
#include <QPixmap>
#include <QPushButton>
#include <QTreeView>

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
