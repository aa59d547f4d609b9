// IQvTndrUserIdSource: who is logged in to the maker's server. The account
// manager answers; the application object reads it for the dispatch
// addresses. UI thread.
#pragma once

#include "QvStringEx.h"

class IQvTndrUserIdSource {
public:
    virtual ~IQvTndrUserIdSource() = default;
    // The logged-in user's server id, "" when nobody is logged in.
    virtual QvStringEx GetServerUserId() = 0;
};
