// The schema of the configuration file (google-services JSON as the Firebase
// console hands it out), in the FlatBuffers schema language. The program
// parses configuration text against it at run time; the build generates the
// table accessors and verifier from the same text.
#ifndef ORVELLA_APP_CORE_CONFIG_SCHEMA_H_
#define ORVELLA_APP_CORE_CONFIG_SCHEMA_H_

namespace firebase {

// Field order fixes the field ids; the build extracts the text between the
// raw-string markers, so keep them as they are.
inline constexpr char kConfigSchemaText[] = R"fbs(
namespace firebase.fbs;

table ProjectInfo {
  project_number:string;
  firebase_url:string;
  project_id:string;
  storage_bucket:string;
}

table AndroidClientInfo {
  package_name:string;
}

table ClientInfo {
  mobilesdk_app_id:string;
  android_client_info:AndroidClientInfo;
}

table AndroidInfo {
  package_name:string;
  certificate_hash:string;
}

table OAuthClient {
  client_id:string;
  client_type:int;
  android_info:AndroidInfo;
}

table ApiKey {
  current_key:string;
}

table AnalyticsProperty {
  tracking_id:string;
}

table AnalyticsService {
  status:int;
  analytics_property:AnalyticsProperty;
}

table AppInviteService {
  status:int;
}

table AdsService {
  status:int;
  test_banner_ad_unit_id:string;
  test_interstitial_ad_unit_id:string;
  analytics_service:AnalyticsService;
}

table Services {
  analytics_service:AnalyticsService;
  appinvite_service:AppInviteService;
  ads_service:AdsService;
}

table Client {
  client_info:ClientInfo;
  oauth_client:[OAuthClient];
  api_key:[ApiKey];
  services:Services;
}

table GoogleServices {
  project_info:ProjectInfo;
  client:[Client];
  configuration_version:string;
}

root_type GoogleServices;)fbs";

}  // namespace firebase

#endif  // ORVELLA_APP_CORE_CONFIG_SCHEMA_H_
