#pragma once

// What the settings window tests share: a temporary run directory with one task folder, a
// message recorder, opening a window until it has read its files, and finding its controls.

#include "gui/widgets/message_box.h"
#include "store/run_directory.h"
#include "support/temp_dir.h"

#include <QStringList>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zendra::test_support {

class SettingsWindowFixture {
public:
    explicit SettingsWindowFixture(std::string_view task) : m_task(task)
    {
        std::filesystem::create_directories(*run.taskFolder(m_task));
    }

    std::filesystem::path file(std::string_view name) const { return *run.taskFile(m_task, name); }

    template <typename Window> std::unique_ptr<Window> open(std::string task)
    {
        auto window = std::make_unique<Window>(run, std::move(task));
        window->show();
        if (!QTest::qWaitFor([&] { return window->loaded(); }, 10000)) {
            qFatal("the window never loaded");
        }
        return window;
    }
    template <typename Window> std::unique_ptr<Window> open() { return open<Window>(m_task); }

    // Every message shown so far and not yet forgotten: safe to evaluate again and again, as
    // QTRY_COMPARE does.
    QStringList seen()
    {
        for (const ui::ShownMessage& message : boxes.takeShown()) {
            m_seen << message.text;
        }
        return m_seen;
    }
    void forget() { m_seen.clear(); }

    TempDir dir;
    RunDirectory run{dir.path()};
    ui::MessageBoxRecorder boxes;

private:
    std::string m_task;
    QStringList m_seen;
};

template <typename W> W* Child(QWidget& window, const char* name)
{
    W* found = window.findChild<W*>(QString::fromUtf8(name));
    if (found == nullptr) {
        qFatal("no control %s", name);
    }
    return found;
}

} // namespace zendra::test_support
