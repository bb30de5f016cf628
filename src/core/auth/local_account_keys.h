/*
 * Names the stored preferences that the account service reads, writes and removes, so that one
 * spelling serves them all. The texts are what a device already holds: changing one leaves the
 * value saved under the old name out of reach. deleteLocalAccountAndData() lists each of these
 * keys by hand, so a key added here has to be added there too.
 */
#pragma once

#include <QString>

// Preference keys of the local account and of its profile.
namespace LocalAccountKeys {
inline constexpr QLatin1StringView kAccounts{"tiravend_local_accounts_v2"};
inline constexpr QLatin1StringView kExists{"local_account_exists"};
// Picks the active account: current() looks this address up in the kAccounts list, with
// kProfileEmail in its place when it is empty.
inline constexpr QLatin1StringView kEmail{"local_account_email"};
inline constexpr QLatin1StringView kName{"local_account_name"};
inline constexpr QLatin1StringView kBusinessName{"local_account_business_name"};
inline constexpr QLatin1StringView kPhone{"local_account_phone"};
inline constexpr QLatin1StringView kSectorCode{"local_account_sector_code"};
inline constexpr QLatin1StringView kSectorLabel{"local_account_sector_label"};
inline constexpr QLatin1StringView kStatus{"local_account_status"};
inline constexpr QLatin1StringView kVerificationRequestedAt{"local_account_verification_requested_at"};
inline constexpr QLatin1StringView kAccountCreated{"tiravend_local_account_created"};
inline constexpr QLatin1StringView kAccountVerified{"tiravend_account_verified"};
inline constexpr QLatin1StringView kProfileName{"profile_name"};
inline constexpr QLatin1StringView kProfileEmail{"profile_email"};
inline constexpr QLatin1StringView kProfilePhone{"profile_phone"};
// A non-blank value is by itself enough for load() to report the account as verified.
inline constexpr QLatin1StringView kProfileEmailVerifiedAt{"profile_email_verified_at"};
inline constexpr QLatin1StringView kProfileNom{"profile_nom"};
inline constexpr QLatin1StringView kProfilePostnom{"profile_postnom"};
inline constexpr QLatin1StringView kProfilePrenom{"profile_prenom"};
inline constexpr QLatin1StringView kProfileMatricule{"profile_matricule"};
inline constexpr QLatin1StringView kProfileDepartement{"profile_departement"};
inline constexpr QLatin1StringView kProfileService{"profile_service"};
inline constexpr QLatin1StringView kProfileAddress{"profile_address"};
inline constexpr QLatin1StringView kProfilePhoto{"profile_photo"};
} // namespace LocalAccountKeys
