#include "explorer/core/clipboard_files.h"

#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

using namespace explorer;

TEST(ClipboardFiles, WrittenInEveryMarkerDesktopFileManagersRead) {
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "copy");
        const QStringList paths{"/videos/clip one.flv", "/videos/#2.avi"};
        std::unique_ptr<QMimeData> data(filesMimeData(paths, cut));
        EXPECT_EQ(data->urls(),
                  QList<QUrl>({QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])}));
        EXPECT_EQ(data->data("x-special/gnome-copied-files"),
                  QByteArray(cut ? "cut" : "copy") +
                      "\nfile:///videos/clip%20one.flv\nfile:///videos/%232.avi");
        EXPECT_EQ(data->data("application/x-kde-cutselection"), cut ? "1" : "0");
        EXPECT_EQ(data->text(), paths.join('\n'));

        const ClipboardFiles back = filesFromMimeData(data.get());
        EXPECT_EQ(back.paths, paths);
        EXPECT_EQ(back.cut, cut);
    }
}

TEST(ClipboardFiles, ReadFromWhatOtherProgramsPut) {
    struct Case {
        const char* name;
        const char* format;
        QByteArray bytes;
        QStringList paths;
        bool cut;
    };
    const Case cases[] = {
        {"GNOME cut",
         "x-special/gnome-copied-files",
         "cut\nfile:///a/x.flv\r\nfile:///a/y.flv\n",
         {"/a/x.flv", "/a/y.flv"},
         true},
        {"GNOME copy",
         "x-special/gnome-copied-files",
         "copy\nfile:///a/x.flv",
         {"/a/x.flv"},
         false},
        {"plain URI list", "text/uri-list", "file:///a/x.flv\r\n", {"/a/x.flv"}, false},
        {"remote addresses are no files",
         "text/uri-list",
         "https://example.org/x.flv\r\n",
         {},
         false},
        {"newer GNOME Files",
         "text/plain",
         "x-special/nautilus-clipboard\ncut\nfile:///a/x.flv\n",
         {"/a/x.flv"},
         true},
        {"text that is no file list", "text/plain", "hello", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setData(c.format, c.bytes);
        const ClipboardFiles files = filesFromMimeData(&data);
        EXPECT_EQ(files.paths, c.paths);
        EXPECT_EQ(files.cut, c.cut);
    }
    // KDE marks a cut beside the URI list.
    QMimeData kde;
    kde.setUrls({QUrl::fromLocalFile("/a/x.flv")});
    kde.setData("application/x-kde-cutselection", "1");
    EXPECT_TRUE(filesFromMimeData(&kde).cut);
    EXPECT_TRUE(filesFromMimeData(nullptr).paths.isEmpty());
}
