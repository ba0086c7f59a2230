// conversion_save_child: one conversion run as the program makes it, in a
// process of its own, for the tests that kill it mid-save.
//
//   conversion_save_child FORMAT OUTPUT_FILE CLIP ...
//
// Adds the clips to the list, converts them to FORMAT into OUTPUT_FILE (the
// save dialog's answer) and prints "saving" at the first progress report and
// "done STATUS" at the end. Exits 0 when the run finished.

#include "conversion_fakes.h"
#include "core/fake_converter_view.h"
#include "core/opening_settings.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: conversion_save_child FORMAT OUTPUT_FILE CLIP ...\n");
        return 2;
    }
    chtest::RecordingMessages messages;
    chtest::RecordingHelpTopics help;
    chtest::FakeConverterView view;
    conversion::ConversionController controller{conversion::ConversionServices{messages, help}};
    controller.setView(&view);
    const QString output = args[2];
    controller.setFolderSource([&] {
        return conversion::ConversionFolders{QCoreApplication::applicationDirPath() + "/",
                                             QFileInfo(output).absolutePath(), "/nowhere/"};
    });
    // A slow save, to be killed in the middle: the run's settings on one thread.
    controller.setSaveStarter([](videoedit::VideoEdit& engine, const QString& path,
                                 const media::OutputSettings& settings) {
        media::OutputSettings oneThread = settings;
        oneThread.threads = 1;
        return engine.startSave(path, oneThread);
    });
    for (const QString& clip : args.mid(3)) {
        controller.AddConversionFile(clip);
    }
    view.saveAnswer = output;
    bool reported = false;
    QObject::connect(&controller.engine(), &videoedit::VideoEdit::OnProcessing, [&] {
        if (!reported) {
            reported = true;
            std::printf("saving\n");
            std::fflush(stdout);
        }
    });
    QObject::connect(&controller.engine(), &videoedit::VideoEdit::saveFinished, [&](bool ok) {
        std::printf("done %s\n", qPrintable(view.status));
        std::fflush(stdout);
        QCoreApplication::exit(ok ? 0 : 1);
    });
    controller.toggleConversion(chtest::openingSettings(qPrintable(args[1])));
    return app.exec();
}
