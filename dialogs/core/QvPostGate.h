// QvPostGate: lets any number of posts run at once while the dialog's end
// waits for those under way and holds later ones back. Posts pass it shared;
// the end takes it alone, ahead of posts that arrive while it waits, so a
// steady stream of posts cannot keep the end waiting. Not recursive: a
// thread that holds it must not take it again.
#pragma once

#include <pthread.h>

class QvPostGate {
public:
    QvPostGate();
    ~QvPostGate();
    QvPostGate(const QvPostGate&) = delete;
    QvPostGate& operator=(const QvPostGate&) = delete;

    // A post's pass, for its scope.
    class Shared {
    public:
        explicit Shared(QvPostGate& gate);
        ~Shared();
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        QvPostGate& gate;
    };

    // The end's hold, for its scope: no post is under way.
    class Alone {
    public:
        explicit Alone(QvPostGate& gate);
        ~Alone();
        Alone(const Alone&) = delete;
        Alone& operator=(const Alone&) = delete;

    private:
        QvPostGate& gate;
    };

private:
    pthread_rwlock_t lock;
};
