#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

// Gives every test its own application-data, documents and downloads folders
// and tears down every process-wide service after it, so tests never depend
// on each other's order.
class TestEnvironmentListener final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& info) override;
    void OnTestEnd(const ::testing::TestInfo& info) override;

private:
    std::unique_ptr<QTemporaryDir> m_root;
};
