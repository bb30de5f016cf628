#pragma once

#include <QString>

#include <exception>

// The French sentence the sign-in screens show for any failure of a Google sign-in.
QString humanGoogleSignInError(std::exception_ptr error);
