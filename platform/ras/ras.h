#pragma once

// Remote Access Service (rasapi32) as the connection engine calls it: the types, constants and
// entry points, declared with their Windows names and 32-bit Windows layouts. On Linux the
// entry points are served by the stand-in in rasstandin.cpp; a Windows build would take the
// system headers and rasapi32 instead and leave this file out.

#include <cstdint>

// The base types repeat those of platform/win/wintypes.h token for token, so that the two
// headers can meet in one file.

#define WINAPI
#define TRUE 1
#define FALSE 0

typedef uint32_t DWORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef char16_t WCHAR;
typedef void *LPVOID;
typedef DWORD *LPDWORD;
typedef BYTE *LPBYTE;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;

typedef struct HRASCONN__ *HRASCONN;
typedef HRASCONN *LPHRASCONN;

// Sizes of the character arrays (without the terminating NUL) and error codes, as macros
// the way the Windows headers have them; each is defined only once, whichever of the
// stand-in headers comes first.
#define RAS_MaxDeviceType 16
#define RAS_MaxDeviceName 128
#define RAS_MaxAreaCode 10
#define RAS_MaxPhoneNumber 128
#define RAS_MaxCallbackNumber RAS_MaxPhoneNumber
#define RAS_MaxEntryName 256
#define RAS_MaxPadType 32
#define RAS_MaxX25Address 200
#define RAS_MaxFacilities 200
#define RAS_MaxUserData 200
#define RAS_MaxDnsSuffix 256
#define UNLEN 256
#define PWLEN 256
#define DNLEN 15
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0L
#endif
#ifndef ERROR_INVALID_HANDLE
#define ERROR_INVALID_HANDLE 6L
#endif
#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87L
#endif
#define ERROR_PORT_ALREADY_OPEN 602L
#define ERROR_BUFFER_TOO_SMALL 603L
#define ERROR_CANNOT_FIND_PHONEBOOK_ENTRY 623L
#define ERROR_INVALID_SIZE 632L
#define ERROR_AUTHENTICATION_FAILURE 691L
#define ERROR_AUTOMATIC_VPN_FAILED 800L

enum tagRASCONNSTATE {
    RASCS_OpenPort = 0,
    RASCS_PortOpened,
    RASCS_ConnectDevice,
    RASCS_DeviceConnected,
    RASCS_AllDevicesConnected,
    RASCS_Authenticate,
    RASCS_AuthNotify,
    RASCS_AuthRetry,
    RASCS_AuthCallback,
    RASCS_AuthChangePassword,
    RASCS_AuthProject,
    RASCS_AuthLinkSpeed,
    RASCS_AuthAck,
    RASCS_ReAuthenticate,
    RASCS_Authenticated,
    RASCS_PrepareForCallback,
    RASCS_WaitForModemReset,
    RASCS_WaitForCallback,
    RASCS_Projected,
    RASCS_StartAuthentication,
    RASCS_CallbackComplete,
    RASCS_LogonNetwork,
    RASCS_SubEntryConnected,
    RASCS_SubEntryDisconnected,
    RASCS_Interactive = 0x1000,
    RASCS_RetryAuthentication,
    RASCS_CallbackSetByCaller,
    RASCS_PasswordExpired,
    RASCS_InvokeEapUI,
    RASCS_Connected = 0x2000,
    RASCS_Disconnected,
};
typedef enum tagRASCONNSTATE RASCONNSTATE;

// Phone-book entry options (dwfOptions).
enum : DWORD {
    RASEO_UseCountryAndAreaCodes = 0x00000001,
    RASEO_SpecificIpAddr = 0x00000002,
    RASEO_SpecificNameServers = 0x00000004,
    RASEO_IpHeaderCompression = 0x00000008,
    RASEO_RemoteDefaultGateway = 0x00000010,
    RASEO_DisableLcpExtensions = 0x00000020,
    RASEO_TerminalBeforeDial = 0x00000040,
    RASEO_TerminalAfterDial = 0x00000080,
    RASEO_ModemLights = 0x00000100,
    RASEO_SwCompression = 0x00000200,
    RASEO_RequireEncryptedPw = 0x00000400,
    RASEO_RequireMsEncryptedPw = 0x00000800,
    RASEO_RequireDataEncryption = 0x00001000,
    RASEO_NetworkLogon = 0x00002000,
    RASEO_UseLogonCredentials = 0x00004000,
    RASEO_PromoteAlternates = 0x00008000,
    RASEO_SecureLocalFiles = 0x00010000,
    RASEO_RequireEAP = 0x00020000,
    RASEO_RequirePAP = 0x00040000,
    RASEO_RequireSPAP = 0x00080000,
    RASEO_Custom = 0x00100000,
    RASEO_PreviewPhoneNumber = 0x00200000,
    RASEO_SharedPhoneNumbers = 0x00800000,
    RASEO_PreviewUserPw = 0x01000000,
    RASEO_PreviewDomain = 0x02000000,
    RASEO_ShowDialingProgress = 0x04000000,
    RASEO_RequireCHAP = 0x08000000,
    RASEO_RequireMsCHAP = 0x10000000,
    RASEO_RequireMsCHAP2 = 0x20000000,
    RASEO_RequireW95MSCHAP = 0x40000000,
    RASEO_CustomScript = 0x80000000,
};

// Phone-book entry options, second set (dwfOptions2).
enum : DWORD {
    RASEO2_SecureFileAndPrint = 0x00000001,
    RASEO2_SecureClientForMSNet = 0x00000002,
    RASEO2_DontNegotiateMultilink = 0x00000004,
    RASEO2_DontUseRasCredentials = 0x00000008,
    RASEO2_UsePreSharedKey = 0x00000010,
    RASEO2_Internet = 0x00000020,
    RASEO2_DisableNbtOverIP = 0x00000040,
    RASEO2_UseGlobalDeviceSettings = 0x00000080,
    RASEO2_ReconnectIfDropped = 0x00000100,
};

enum : DWORD {
    RASNP_NetBEUI = 0x00000001,
    RASNP_Ipx = 0x00000002,
    RASNP_Ip = 0x00000004,
    RASFP_Ppp = 0x00000001,
    RASFP_Slip = 0x00000002,
    RASET_Phone = 1,
    RASET_Vpn = 2,
    RASET_Direct = 3,
    ET_None = 0,
    ET_Require = 1,
    ET_RequireMax = 2,
    ET_Optional = 3,
    VS_Default = 0,
    VS_PptpOnly = 1,
    VS_PptpFirst = 2,
    VS_L2tpOnly = 3,
    VS_L2tpFirst = 4,
    VS_SstpOnly = 5,
    VS_SstpFirst = 6,
    VS_Ikev2Only = 7,
    VS_Ikev2First = 8,
    RASCM_UserName = 0x00000001,
    RASCM_Password = 0x00000002,
    RASCM_Domain = 0x00000004,
    RASCM_DefaultCreds = 0x00000008,
    RASCM_PreSharedKey = 0x00000010,
};

struct RASIPADDR
{
    BYTE a, b, c, d;
};

struct RASGUID
{
    DWORD Data1;
    uint16_t Data2;
    uint16_t Data3;
    BYTE Data4[8];
};

struct RASDEVINFOW
{
    DWORD dwSize;
    WCHAR szDeviceType[RAS_MaxDeviceType + 1];
    WCHAR szDeviceName[RAS_MaxDeviceName + 1];
};
typedef RASDEVINFOW *LPRASDEVINFOW;

// The entry as Windows XP and later know it, without the fields added in Vista: this is the
// size the client announces, which every Windows version since accepts.
struct RASENTRYW
{
    DWORD dwSize;
    DWORD dwfOptions;
    DWORD dwCountryID;
    DWORD dwCountryCode;
    WCHAR szAreaCode[RAS_MaxAreaCode + 1];
    WCHAR szLocalPhoneNumber[RAS_MaxPhoneNumber + 1];
    DWORD dwAlternateOffset;
    RASIPADDR ipaddr;
    RASIPADDR ipaddrDns;
    RASIPADDR ipaddrDnsAlt;
    RASIPADDR ipaddrWins;
    RASIPADDR ipaddrWinsAlt;
    DWORD dwFrameSize;
    DWORD dwfNetProtocols;
    DWORD dwFramingProtocol;
    WCHAR szScript[MAX_PATH];
    WCHAR szAutodialDll[MAX_PATH];
    WCHAR szAutodialFunc[MAX_PATH];
    WCHAR szDeviceType[RAS_MaxDeviceType + 1];
    WCHAR szDeviceName[RAS_MaxDeviceName + 1];
    WCHAR szX25PadType[RAS_MaxPadType + 1];
    WCHAR szX25Address[RAS_MaxX25Address + 1];
    WCHAR szX25Facilities[RAS_MaxFacilities + 1];
    WCHAR szX25UserData[RAS_MaxUserData + 1];
    DWORD dwChannels;
    DWORD dwReserved1;
    DWORD dwReserved2;
    DWORD dwSubEntries;
    DWORD dwDialMode;
    DWORD dwDialExtraPercent;
    DWORD dwDialExtraSampleSeconds;
    DWORD dwHangUpExtraPercent;
    DWORD dwHangUpExtraSampleSeconds;
    DWORD dwIdleDisconnectSeconds;
    DWORD dwType;
    DWORD dwEncryptionType;
    DWORD dwCustomAuthKey;
    RASGUID guidId;
    WCHAR szCustomDialDll[MAX_PATH];
    DWORD dwVpnStrategy;
    DWORD dwfOptions2;
    DWORD dwfOptions3;
    WCHAR szDnsSuffix[RAS_MaxDnsSuffix];
    DWORD dwTcpWindowSize;
    WCHAR szPrerequisitePbk[MAX_PATH];
    WCHAR szPrerequisiteEntry[RAS_MaxEntryName + 1];
    DWORD dwRedialCount;
    DWORD dwRedialPause;
};
typedef RASENTRYW *LPRASENTRYW;

struct RASCREDENTIALSW
{
    DWORD dwSize;
    DWORD dwMask;
    WCHAR szUserName[UNLEN + 1];
    WCHAR szPassword[PWLEN + 1];
    WCHAR szDomain[DNLEN + 1];
};
typedef RASCREDENTIALSW *LPRASCREDENTIALSW;

struct RASDIALPARAMSW
{
    DWORD dwSize;
    WCHAR szEntryName[RAS_MaxEntryName + 1];
    WCHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];
    WCHAR szCallbackNumber[RAS_MaxCallbackNumber + 1];
    WCHAR szUserName[UNLEN + 1];
    WCHAR szPassword[PWLEN + 1];
    WCHAR szDomain[DNLEN + 1];
    DWORD dwSubEntry;
    DWORD dwCallbackId; // ULONG_PTR on Windows; 32 bits in the layout the client announces
};
typedef RASDIALPARAMSW *LPRASDIALPARAMSW;

struct RASCONNSTATUSW
{
    DWORD dwSize;
    RASCONNSTATE rasconnstate;
    DWORD dwError;
    WCHAR szDeviceType[RAS_MaxDeviceType + 1];
    WCHAR szDeviceName[RAS_MaxDeviceName + 1];
    WCHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];
};
typedef RASCONNSTATUSW *LPRASCONNSTATUSW;

// One RAS connection as RasEnumConnectionsW lists it (the fields the client reads first; the
// size this build gives dwSize is sizeof(RASCONNW)).
struct RASCONNW
{
    DWORD dwSize;
    HRASCONN hrasconn;
    WCHAR szEntryName[RAS_MaxEntryName + 1];
    WCHAR szDeviceType[RAS_MaxDeviceType + 1];
    WCHAR szDeviceName[RAS_MaxDeviceName + 1];
    WCHAR szPhonebook[MAX_PATH];
    DWORD dwSubEntry;
    RASGUID guidEntry;
    DWORD dwFlags;
    DWORD luidLow;
    DWORD luidHigh;
    RASGUID guidCorrelationId;
};
typedef RASCONNW *LPRASCONNW;

struct RASDIALEXTENSIONS;
typedef RASDIALEXTENSIONS *LPRASDIALEXTENSIONS;

// The sizes the client puts into dwSize (32-bit Windows layouts).
enum : DWORD {
    RASDEVINFOW_SIZE = 296,
    RASENTRYW_SIZE = 5616,
    RASCREDENTIALSW_SIZE = 1068,
    RASDIALPARAMSW_SIZE = 2104,
    RASCONNSTATUSW_SIZE = 564,
};

static_assert(sizeof(RASDEVINFOW) == RASDEVINFOW_SIZE, "RASDEVINFOW layout");
static_assert(sizeof(RASENTRYW) == RASENTRYW_SIZE, "RASENTRYW layout");
static_assert(sizeof(RASCREDENTIALSW) == RASCREDENTIALSW_SIZE, "RASCREDENTIALSW layout");
static_assert(sizeof(RASDIALPARAMSW) == RASDIALPARAMSW_SIZE, "RASDIALPARAMSW layout");
static_assert(sizeof(RASCONNSTATUSW) == RASCONNSTATUSW_SIZE, "RASCONNSTATUSW layout");

// Notifier of type 0 for RasDialW.
typedef void(WINAPI *RASDIALFUNC)(UINT unMsg, RASCONNSTATE rasconnstate, DWORD dwError);

// The message number RAS passes to a type-0 notifier.
enum : UINT { WM_RASDIALEVENT = 0xCCCD };

DWORD WINAPI RasEnumDevicesW(LPRASDEVINFOW lpRasDevInfo, LPDWORD lpcb, LPDWORD lpcDevices);
DWORD WINAPI RasSetEntryPropertiesW(LPCWSTR lpszPhonebook, LPCWSTR lpszEntry,
    LPRASENTRYW lpRasEntry, DWORD dwEntryInfoSize, LPBYTE lpbDeviceInfo, DWORD dwDeviceInfoSize);
DWORD WINAPI RasSetCredentialsW(LPCWSTR lpszPhonebook, LPCWSTR lpszEntry,
    LPRASCREDENTIALSW lpCredentials, BOOL fClearCredentials);
DWORD WINAPI RasSetEntryDialParamsW(
    LPCWSTR lpszPhonebook, LPRASDIALPARAMSW lpRasDialParams, BOOL fRemovePassword);
DWORD WINAPI RasDialW(LPRASDIALEXTENSIONS lpRasDialExtensions, LPCWSTR lpszPhonebook,
    LPRASDIALPARAMSW lpRasDialParams, DWORD dwNotifierType, LPVOID lpvNotifier,
    LPHRASCONN lphRasConn);
DWORD WINAPI RasGetConnectStatusW(HRASCONN hrasconn, LPRASCONNSTATUSW lprasconnstatus);
DWORD WINAPI RasHangUpW(HRASCONN hrasconn);
DWORD WINAPI RasEnumConnectionsW(LPRASCONNW lprasconn, LPDWORD lpcb, LPDWORD lpcConnections);
DWORD WINAPI RasGetErrorStringW(UINT ResourceId, LPWSTR lpszString, DWORD InBufSize);
