#pragma once

#include <QLoggingCategory>

// "tobrin.social": unexpected failures only; never a token, password or key.
Q_DECLARE_LOGGING_CATEGORY(lcSocial)
