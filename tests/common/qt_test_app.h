#pragma once
// One QApplication for a whole test program, made before the first test and deleted after the
// last one (while Qt can still clean up after itself, so leak checks stay quiet). Widget
// tests call testApplication(). Test programs run with QT_QPA_PLATFORM=offscreen.

#include <QApplication>

#include <gtest/gtest.h>

namespace mirvale::test {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!app_)
            app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
    }
    static QApplication& app()
    {
        if (!app_)
            app_ = new QApplication(argc_, argv_);
        return *app_;
    }

private:
    static inline int argc_ = 1;
    static inline char name_[] = "mirvale-test";
    static inline char* argv_[] = {name_, nullptr};
    static inline QApplication* app_ = nullptr;
};

inline ::testing::Environment* const qtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

inline QApplication& testApplication()
{
    return QtApplicationEnvironment::app();
}

}  // namespace mirvale::test
