#pragma once

#include <functional>

// Process-wide services register here when first created, so that the program
// can tear them down in reverse order at exit and every test can start clean.
class SingletonRegistry {
public:
    static void add(std::function<void()> destroy);
    // Destroys (or resets) everything registered, newest first.
    static void destroyAll();
};

// `X::instance()` implementations call this: created on first use, lives until destroyAll().
template <typename T>
T& processInstance()
{
    static T* instance = nullptr;
    if (instance == nullptr) {
        instance = new T();
        SingletonRegistry::add([] {
            delete instance;
            instance = nullptr;
        });
    }
    return *instance;
}
