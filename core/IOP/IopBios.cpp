// The IOP's BIOS services: IRX import stubs are found in IOP memory and a few library functions
// are served on the host: the host: device's file calls, Kprintf, and the loadcore observers that
// name each registered library's exports in the IOP symbol database.

#include "core/IOP/IopBios.h"

#include "ccc/symbol_guardian.h"
#include "common/Console.h"
#include "common/StringUtil.h"
#include "core/Config.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopHostFiles.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// A guest address, 0 at first. RegisterLibraryEntries_HLE derives it from the code of thbase when
// that library registers.
uint32_t iopThreadListAddress = 0;
// Also a guest address. RegisterLibraryEntries_HLE works it out anew at each library registration,
// whichever library it is.
uint32_t iopModuleListAddress = 0;

namespace
{
	// The word that marks the start of an import table; irxImportTableAddr searches backwards for
	// it.
	constexpr uint32_t IMPORT_TABLE_MAGIC = 0x41E00000;
	// The limit given when reading strings whose length the guest decides, so that a missing
	// terminator cannot make the read run on without end.
	constexpr uint32_t MAX_GUEST_STRING = 65536;

	// The export number is stored with each name because the lists have gaps, so a position in a
	// list says nothing about the number.
	struct FunctionName
	{
		uint16_t index;
		const char* name;
	};

	// A view of one library's list. It owns nothing: the arrays it points to are constants with
	// static storage, so the pointers stay valid. The constructor takes the count from the array
	// type, so a name added to a list needs no second change.
	struct LibraryNames
	{
		std::string_view library;
		const FunctionName* first;
		size_t count;

		template <size_t N>
		constexpr LibraryNames(std::string_view lib, const FunctionName (&names)[N])
			: library(lib)
			, first(names)
			, count(N)
		{
		}
	};

	// Numbers left out, such as 18 here, simply have no known name; irxImportFuncname then returns
	// an empty view and LoadFuncs makes up a numbered name.
	constexpr FunctionName k_cdvdman[] = {
		{4, "sceCdInit"}, {5, "sceCdStandby"}, {6, "sceCdRead"}, {7, "sceCdSeek"}, {8, "sceCdGetError"},
		{9, "sceCdGetToc"}, {10, "sceCdSearchFile"}, {11, "sceCdSync"}, {12, "sceCdGetDiskType"},
		{13, "sceCdDiskReady"}, {14, "sceCdTrayReq"}, {15, "sceCdStop"}, {16, "sceCdPosToInt"},
		{17, "sceCdIntToPos"}, {21, "sceCdCheckCmd"}, {22, "_sceCdRI"}, {24, "sceCdReadClock"},
		{28, "sceCdStatus"}, {29, "sceCdApplySCmd"}, {37, "sceCdCallback"}, {38, "sceCdPause"}, {39, "sceCdBreak"},
		{40, "sceCdReadCDDA"}, {44, "sceCdGetReadPos"}, {45, "sceCdCtrlADout"}, {46, "sceCdNop"},
		{47, "_sceGetFsvRbuf"}, {48, "_sceCdstm0Cb"}, {49, "_sceCdstm1Cb"}, {50, "_sceCdSC"}, {51, "_sceCdRC"},
		{54, "sceCdApplyNCmd"}, {56, "sceCdStInit"}, {57, "sceCdStRead"}, {58, "sceCdStSeek"},
		{59, "sceCdStStart"}, {60, "sceCdStStat"}, {61, "sceCdStStop"}, {62, "sceCdRead0"}, {63, "_sceCdRV"},
		{64, "_sceCdRM"}, {66, "sceCdReadChain"}, {67, "sceCdStPause"}, {68, "sceCdStResume"},
		{74, "sceCdPowerOff"}, {75, "sceCdMmode"}, {77, "sceCdStSeekF"}, {78, "sceCdPOffCallback"},
		{81, "_sceCdSetTimeout"}, {83, "sceCdReadDvdDualInfo"}, {84, "sceCdLayerSearchFile"},
		{112, "sceCdApplySCmd2"}, {114, "_sceCdRE"},
	};
	// Entries 0 and 2 are given here explicitly and so take precedence over the general names
	// "start" and "shutdown" in irxImportFuncname.
	constexpr FunctionName k_ilink[] = {
		{0, "sce1394SetupModule"}, {2, "sce1394ReleaseModule"}, {4, "sce1394Initialize"}, {5, "sce1394Destroy"},
		{6, "sce1394Debug"}, {7, "sce1394ConfGet"}, {8, "sce1394ConfSet"}, {9, "sce1394ChangeThreadPriority"},
		{12, "sce1394UnitAdd"}, {13, "sce1394UnitDelete"}, {17, "sce1394GenerateCrc32"},
		{18, "sce1394GenerateCrc16"}, {19, "sce1394ValidateCrc16"}, {23, "sce1394SbControl"},
		{24, "sce1394SbEnable"}, {25, "sce1394SbDisable"}, {26, "sce1394SbReset"}, {27, "sce1394SbEui64"},
		{28, "sce1394SbNodeId"}, {29, "sce1394SbNodeCount"}, {30, "sce1394SbSelfId"}, {31, "sce1394SbGenNumber"},
		{32, "sce1394SbPhyPacket"}, {33, "sce1394SbCycleTime"}, {36, "sce1394EvAlloc"}, {37, "sce1394EvFree"},
		{38, "sce1394EvWait"}, {39, "sce1394EvPoll"}, {43, "sce1394PbAlloc"}, {44, "sce1394PbFree"},
		{45, "sce1394PbGet"}, {46, "sce1394PbSet"}, {50, "sce1394TrDataInd"}, {51, "sce1394TrDataUnInd"},
		{55, "sce1394TrAlloc"}, {56, "sce1394TrFree"}, {57, "sce1394TrGet"}, {58, "sce1394TrSet"},
		{59, "sce1394TrWrite"}, {60, "sce1394TrWriteV"}, {61, "sce1394TrRead"}, {62, "sce1394TrReadV"},
		{63, "sce1394TrLock"}, {67, "sce1394CrEui64"}, {68, "sce1394CrGenNumber"}, {69, "sce1394CrMaxRec"},
		{70, "sce1394CrMaxSpeed"}, {71, "sce1394CrRead"}, {72, "sce1394CrCapability"}, {73, "sce1394CrFindNode"},
		{74, "sce1394CrFindUnit"}, {75, "sce1394CrInvalidate"},
	};
	// Exports 6 and 7 are the ones that k_handlers observes, so that symbols follow the libraries
	// as they come and go.
	constexpr FunctionName k_loadcore[] = {
		{4, "FlushIcache"}, {5, "FlushDcache"}, {6, "RegisterLibraryEntries"}, {7, "ReleaseLibraryEntries"},
		{10, "RegisterNonAutoLinkEntries"}, {11, "QueryLibraryEntryTable"}, {12, "QueryBootMode"},
		{13, "RegisterBootMode"}, {27, "SetRebootTimeLibraryHandlingMode"},
	};
	constexpr FunctionName k_sifman[] = {
		{5, "sceSifInit"}, {6, "sceSifSetDChain"}, {7, "sceSifSetDma"}, {8, "sceSifDmaStat"},
		{29, "sceSifCheckInit"}, {32, "sceSifSetDmaIntr"},
	};
	constexpr FunctionName k_modem[] = {
		{4, "sceModemRegisterDevice"}, {5, "sceModemUnregisterDevice"},
	};
	constexpr FunctionName k_msifrpc[] = {
		{4, "sceSifMInitRpc"}, {16, "sceSifMTermRpc"}, {17, "sceSifMEntryLoop"},
	};
	constexpr FunctionName k_scrtpad[] = {
		{4, "AllocScratchPad"}, {5, "FreeScratchPad"},
	};
	constexpr FunctionName k_sdrdrv[] = {
		{4, "sceSdrChangeThreadPriority"}, {5, "sceSdrSetUserCommandFunction"},
	};
	constexpr FunctionName k_spucodec[] = {
		{4, "sceSpuCodecEncode"},
	};
	constexpr FunctionName k_deci2api[] = {
		{4, "sceDeci2Open"}, {5, "sceDeci2Close"}, {6, "sceDeci2ExRecv"}, {7, "sceDeci2ExSend"},
		{8, "sceDeci2ReqSend"}, {9, "sceDeci2ExReqSend"}, {10, "sceDeci2ExLock"}, {11, "sceDeci2ExUnLock"},
		{12, "sceDeci2ExPanic"}, {13, "sceDeci2Poll"}, {14, "sceDeci2ExPoll"}, {15, "sceDeci2ExRecvSuspend"},
		{16, "sceDeci2ExRecvUnSuspend"}, {17, "sceDeci2ExWakeupThread"}, {18, "sceDeci2ExSignalSema"},
		{19, "sceDeci2ExSetEventFlag"},
	};
	constexpr FunctionName k_eenetctl[] = {
		{4, "sceEENetCtlSetConfiguration"}, {5, "sceEENetCtlRegisterDialCnf"}, {6, "sceEENetCtlUnRegisterDialCnf"},
		{7, "sceEENetCtlSetDialingData"}, {8, "sceEENetCtlClearDialingData"},
	};
	constexpr FunctionName k_ent_devm[] = {
		{4, "sceEENetDevAttach"}, {5, "sceEENetDevReady"}, {6, "sceEENetDevDetach"},
		{7, "sceEENetSifAddCmdHandler"}, {8, "sceEENetSifRemoveCmdHandler"}, {9, "sceEENetSifSendCmd"},
		{10, "sceEENetSifBindRpc"}, {11, "sceEENetSifCallRpc"}, {12, "sceEENetCheckWaitingDriverList"},
		{13, "sceEENetCheckTerminatedDriverList"},
	};
	constexpr FunctionName k_excepman[] = {
		{4, "RegisterExceptionHandler"}, {5, "RegisterPriorityExceptionHandler"},
		{6, "RegisterDefaultExceptionHandler"}, {7, "ReleaseExceptionHandler"},
		{8, "ReleaseDefaultExceptionHandler"},
	};
	constexpr FunctionName k_heaplib[] = {
		{4, "CreateHeap"}, {5, "DeleteHeap"}, {6, "AllocHeapMemory"}, {7, "FreeHeapMemory"},
		{8, "HeapTotalFreeSize"},
	};
	constexpr FunctionName k_ilsocket[] = {
		{0, "sceILsockModuleInit"}, {2, "sceILsockModuleReset"}, {4, "sceILsockInit"}, {5, "sceILsockReset"},
		{8, "sceILsockOpen"}, {9, "sceILsockClose"}, {10, "sceILsockBind"}, {11, "sceILsockConnect"},
		{12, "sceILsockSend"}, {13, "sceILsockSendTo"}, {14, "sceILsockRecv"}, {15, "sceILsockRecvFrom"},
		{18, "sceILsockHtoNl"}, {19, "sceILsockHtoNs"}, {20, "sceILsockNtoHl"}, {21, "sceILsockNtoHs"},
		{22, "sce1394GetCycleTimeV"},
	};
	constexpr FunctionName k_inet[] = {
		{4, "sceInetName2Address"}, {5, "sceInetAddress2String"}, {6, "sceInetCreate"}, {7, "sceInetOpen"},
		{8, "sceInetClose"}, {9, "sceInetRecv"}, {10, "sceInetSend"}, {11, "sceInetAbort"},
		{12, "sceInetRecvFrom"}, {13, "sceInetSendTo"}, {14, "sceInetAddress2Name"}, {15, "sceInetControl"},
		{16, "sceInetPoll"}, {17, "sceInetNtohs"}, {18, "sceInetHtons"}, {19, "sceInetNtohl"},
		{20, "sceInetHtonl"}, {21, "sceInetGet4u"}, {22, "sceInetPut4u"}, {24, "sceInetGetInterfaceList"},
		{25, "sceInetInterfaceControl"}, {27, "sceInetGetRoutingTable"}, {28, "sceInetAddRouting"},
		{29, "sceInetDelRouting"}, {30, "sceInetGetNameServers"}, {31, "sceInetAddNameServer"},
		{32, "sceInetDelNameServer"}, {36, "sceInetChangeThreadPriority"}, {38, "sceInetGetLog"},
		{39, "sceInetWaitInterfaceEvent"}, {40, "sceInetSignalInterfaceEvent"}, {41, "sceInetAbortLog"},
	};
	constexpr FunctionName k_inetctl[] = {
		{4, "sceInetCtlSetConfiguration"}, {5, "sceInetCtlUpInterface"}, {6, "sceInetCtlDownInterface"},
		{7, "sceInetCtlSetAutoMode"}, {8, "sceInetCtlRegisterEventHandler"},
		{9, "sceInetCtlUnregisterEventHandler"}, {10, "sceInetCtlGetState"}, {11, "sceInetCtlGetConfiguration"},
		{12, "sceInetCtlSetDialingData"}, {13, "sceInetCtlClearDialingData"},
	};
	// A call to export 4 is also logged by LogImportCall, which turns the interrupt number into a
	// name.
	constexpr FunctionName k_intrman[] = {
		{4, "RegisterIntrHandler"}, {5, "ReleaseIntrHandler"}, {6, "EnableIntr"}, {7, "DisableIntr"},
		{8, "CpuDisableIntr"}, {9, "CpuEnableIntr"}, {17, "CpuSuspendIntr"}, {18, "CpuResumeIntr"},
		{23, "QueryIntrContext"}, {24, "QueryIntrStack"}, {25, "iCatchMultiIntr"},
	};
	// The numbers that k_handlers serves for ioman are taken from this same numbering: 4 to 8 and
	// 10 to 16.
	constexpr FunctionName k_ioman[] = {
		{4, "open"}, {5, "close"}, {6, "read"}, {7, "write"}, {8, "lseek"}, {9, "ioctl"}, {10, "remove"},
		{11, "mkdir"}, {12, "rmdir"}, {13, "dopen"}, {14, "dclose"}, {15, "dread"}, {16, "getstat"},
		{17, "chstat"}, {18, "format"}, {20, "AddDrv"}, {21, "DelDrv"}, {23, "StdioInit"}, {25, "rename"},
		{26, "chdir"}, {27, "sync"}, {28, "mount"}, {29, "umount"}, {30, "lseek64"}, {31, "devctl"},
		{32, "symlink"}, {33, "readlink"}, {34, "ioctl2"},
	};
	// Export 2 has its own name here, so only export 0 of this library falls back to the general
	// "start".
	constexpr FunctionName k_libsd[] = {
		{2, "sceSdQuit"}, {4, "sceSdInit"}, {5, "sceSdSetParam"}, {6, "sceSdGetParam"}, {7, "sceSdSetSwitch"},
		{8, "sceSdGetSwitch"}, {9, "sceSdSetAddr"}, {10, "sceSdGetAddr"}, {11, "sceSdSetCoreAttr"},
		{12, "sceSdGetCoreAttr"}, {13, "sceSdNote2Pitch"}, {14, "sceSdPitch2Note"}, {15, "sceSdProcBatch"},
		{16, "sceSdProcBatchEx"}, {17, "sceSdVoiceTrans"}, {18, "sceSdBlockTrans"}, {19, "sceSdVoiceTransStatus"},
		{20, "sceSdBlockTransStatus"}, {21, "sceSdSetTransCallback"}, {22, "sceSdSetIRQCallback"},
		{23, "sceSdSetEffectAttr"}, {24, "sceSdGetEffectAttr"}, {25, "sceSdClearEffectWorkArea"},
		{26, "sceSdSetTransIntrHandler"}, {27, "sceSdSetSpu2IntrHandler"},
		{28, "sceSdGetTransIntrHandlerArgument"}, {29, "sceSdGetSpu2IntrHandlerArgument"}, {30, "sceSdStopTrans"},
		{31, "sceSdCleanEffectWorkArea"}, {32, "sceSdSetEffectMode"}, {33, "sceSdSetEffectModeParams"},
	};
	constexpr FunctionName k_moddelay[] = {
		{4, "sceMidiDelay_Init"}, {5, "sceMidiDelay_ATick"}, {6, "sceMidiDelay_Flush"},
	};
	constexpr FunctionName k_modhsyn[] = {
		{4, "sceHSyn_Init"}, {5, "sceHSyn_ATick"}, {6, "sceHSyn_Load"}, {7, "sceHSyn_VoiceTrans"},
		{8, "sceHSyn_SetReservVoice"}, {9, "sceHSyn_SetEffectAttr"}, {10, "sceHSyn_SetVolume"},
		{11, "sceHSyn_GetVolume"}, {12, "sceHSyn_AllNoteOff"}, {13, "sceHSyn_AllSoundOff"},
		{14, "sceHSyn_ResetAllControler"}, {15, "sceHSyn_SetVoiceStatBuffer"}, {16, "sceHSyn_SetDebugInfoBuffer"},
		{17, "sceHSyn_GetChStat"}, {18, "sceHSyn_SetOutputMode"}, {19, "sceHSyn_SESetMaxVoices"},
		{20, "sceHSyn_SEAllNoteOff"}, {21, "sceHSyn_SEAllSoundOff"}, {22, "sceHSyn_SERetrieveVoiceNumberByID"},
		{23, "sceHSyn_MSGetVoiceStateByID"}, {24, "sceHSyn_MSGetVoiceEnvelopeByID"},
		{25, "sceHSyn_SERetrieveAllSEMsgIDs"}, {26, "sceHSyn_GetReservVoice"}, {27, "sceHSyn_GetOutputMode"},
		{28, "sceHSyn_Unload"},
	};
	constexpr FunctionName k_modload[] = {
		{4, "ReBootStart"}, {5, "LoadModuleAddress"}, {6, "LoadModule"}, {7, "LoadStartModule"},
		{8, "StartModule"}, {9, "LoadModuleBufferAddress"}, {10, "LoadModuleBuffer"}, {16, "GetModuleIdList"},
		{17, "ReferModuleStatus"}, {18, "GetModuleIdListByName"}, {19, "LoadModuleWithOption"}, {20, "StopModule"},
		{21, "UnloadModule"}, {22, "SearchModuleByName"}, {23, "SearchModuleByAddress"}, {26, "SelfStopModule"},
		{27, "SelfUnloadModule"}, {28, "AllocLoadMemory"}, {29, "FreeLoadMemory"}, {30, "SetModuleFlags"},
	};
	constexpr FunctionName k_modmidi[] = {
		{4, "sceMidi_Init"}, {5, "sceMidi_ATick"}, {6, "sceMidi_Load"}, {7, "sceMidi_SelectSong"},
		{8, "sceMidi_SongPlaySwitch"}, {9, "sceMidi_SongSetVolume"}, {10, "sceMidi_SongVolumeChange"},
		{11, "sceMidi_SongSetAbsoluteTempo"}, {12, "sceMidi_SongSetRelativeTempo"},
		{13, "sceMidi_SongSetLocation"}, {14, "sceMidi_SelectMidi"}, {15, "sceMidi_MidiPlaySwitch"},
		{16, "sceMidi_MidiSetLocation"}, {17, "sceMidi_MidiSetVolume"}, {18, "sceMidi_MidiVolumeChange"},
		{19, "sceMidi_MidiSetAbsoluteTempo"}, {20, "sceMidi_MidiGetAbsoluteTempo"},
		{21, "sceMidi_MidiSetRelativeTempo"}, {22, "sceMidi_MidiGetRelativeTempo"},
		{23, "sceMidi_MidiSetUSecTempo"}, {24, "sceMidi_MidiGetUSecTempo"}, {25, "sceMidi_Unload"},
	};
	constexpr FunctionName k_modmono[] = {
		{4, "sceMidiMono_Init"}, {5, "sceMidiMono_ATick"}, {6, "sceMidiMono_SetMono"},
	};
	constexpr FunctionName k_modmsin[] = {
		{4, "sceMSIn_Init"}, {5, "sceMSIn_ATick"}, {6, "sceMSIn_Load"}, {7, "sceMSIn_PutMsg"},
		{8, "sceMSIn_PutExcMsg"}, {9, "sceMSIn_PutHsMsg"},
	};
	constexpr FunctionName k_modsein[] = {
		{4, "sceSEIn_Init"}, {5, "sceSEIn_ATick"}, {6, "sceSEIn_Load"}, {7, "sceSEIn_PutMsg"},
		{8, "sceSEIn_PutSEMsg"}, {9, "sceSEIn_MakeNoteOn"}, {10, "sceSEIn_MakePitchOn"},
		{11, "sceSEIn_MakeTimeVolume"}, {12, "sceSEIn_MakeTimePanpot"}, {13, "sceSEIn_MakeTimePitch"},
		{14, "sceSEIn_MakePitchLFO"}, {15, "sceSEIn_MakeAmpLFO"}, {16, "sceSEIn_MakeAllNoteOff"},
		{17, "sceSEIn_MakeAllNoteOffMask"}, {18, "sceSEIn_MakeNoteOnZero"}, {19, "sceSEIn_MakePitchOnZero"},
	};
	constexpr FunctionName k_modsesq[] = {
		{4, "sceSESq_Init"}, {5, "sceSESq_ATick"}, {6, "sceSESq_Load"}, {7, "sceSESq_SelectSeq"},
		{8, "sceSESq_UnselectSeq"}, {9, "sceSESq_SeqPlaySwitch"}, {10, "sceSESq_SeqGetStatus"},
		{11, "sceSESq_SeqIsInPlay"}, {12, "sceSESq_SeqIsDataEnd"}, {13, "sceSESq_SeqSetSEMsgID"},
		{14, "sceSESq_SeqTerminateVoice"},
	};
	constexpr FunctionName k_modssyn[] = {
		{4, "sceSSyn_Init"}, {5, "sceSSyn_ATick"}, {6, "sceSSyn_Load"},
	};
	constexpr FunctionName k_netcnf[] = {
		{4, "sceNetCnfGetCount"}, {5, "sceNetCnfGetList"}, {6, "sceNetCnfLoadEntry"}, {7, "sceNetCnfAddEntry"},
		{8, "sceNetCnfDeleteEntry"}, {9, "sceNetCnfSetLatestEntry"}, {10, "sceNetCnfAllocMem"},
		{11, "sceNetCnfInitIFC"}, {12, "sceNetCnfLoadConf"}, {13, "sceNetCnfLoadDial"}, {14, "sceNetCnfMergeConf"},
		{15, "sceNetCnfName2Address"}, {16, "sceNetCnfAddress2String"}, {17, "sceNetCnfEditEntry"},
		{18, "sceNetCnfDeleteAll"}, {19, "sceNetCnfCheckCapacity"}, {20, "sceNetCnfConvA2S"},
		{21, "sceNetCnfConvS2A"}, {22, "sceNetCnfCheckSpecialProvider"}, {23, "sceNetCnfSetCallback"},
	};
	constexpr FunctionName k_netdev[] = {
		{4, "sceInetRegisterNetDevice"}, {5, "sceInetUnregisterNetDevice"}, {6, "sceInetAllocMem"},
		{7, "sceInetFreeMem"}, {8, "sceInetPktEnQ"}, {9, "sceInetPktDeQ"}, {10, "sceInetRand"},
		{11, "sceInetPrintf"}, {12, "sceInetAllocPkt"}, {13, "sceInetFreePkt"}, {14, "sceInetRegisterPPPoE"},
		{15, "sceInetUnregisterPPPoE"},
	};
	constexpr FunctionName k_sdhd[] = {
		{4, "sceSdHdGetMaxProgramNumber"}, {5, "sceSdHdGetMaxSampleSetNumber"}, {6, "sceSdHdGetMaxSampleNumber"},
		{7, "sceSdHdGetMaxVAGInfoNumber"}, {8, "sceSdHdGetProgramParamAddr"}, {9, "sceSdHdGetProgramParam"},
		{10, "sceSdHdGetSplitBlockAddr"}, {11, "sceSdHdGetSplitBlock"}, {12, "sceSdHdGetSampleSetParamAddr"},
		{13, "sceSdHdGetSampleSetParam"}, {14, "sceSdHdGetSampleParamAddr"}, {15, "sceSdHdGetSampleParam"},
		{16, "sceSdHdGetVAGInfoParamAddr"}, {17, "sceSdHdGetVAGInfoParam"}, {18, "sceSdHdCheckProgramNumber"},
		{19, "sceSdHdGetSplitBlockCountByNote"}, {20, "sceSdHdGetSplitBlockAddrByNote"},
		{21, "sceSdHdGetSplitBlockByNote"}, {22, "sceSdHdGetSampleSetParamCountByNote"},
		{23, "sceSdHdGetSampleSetParamAddrByNote"}, {24, "sceSdHdGetSampleSetParamByNote"},
		{25, "sceSdHdGetSampleParamCountByNoteVelocity"}, {26, "sceSdHdGetSampleParamAddrByNoteVelocity"},
		{27, "sceSdHdGetSampleParamByNoteVelocity"}, {28, "sceSdHdGetVAGInfoParamCountByNoteVelocity"},
		{29, "sceSdHdGetVAGInfoParamAddrByNoteVelocity"}, {30, "sceSdHdGetVAGInfoParamByNoteVelocity"},
		{31, "sceSdHdGetSampleParamCountByVelocity"}, {32, "sceSdHdGetSampleParamAddrByVelocity"},
		{33, "sceSdHdGetSampleParamByVelocity"}, {34, "sceSdHdGetVAGInfoParamCountByVelocity"},
		{35, "sceSdHdGetVAGInfoParamAddrByVelocity"}, {36, "sceSdHdGetVAGInfoParamByVelocity"},
		{37, "sceSdHdGetVAGInfoParamAddrBySampleNumber"}, {38, "sceSdHdGetVAGInfoParamBySampleNumber"},
		{39, "sceSdHdGetSplitBlockNumberBySplitNumber"}, {40, "sceSdHdGetVAGSize"},
		{41, "sceSdHdGetSplitBlockCount"}, {42, "sceSdHdGetMaxSplitBlockCount"},
		{43, "sceSdHdGetMaxSampleSetParamCount"}, {44, "sceSdHdGetMaxSampleParamCount"},
		{45, "sceSdHdGetMaxVAGInfoParamCount"}, {46, "sceSdHdModifyVelocity"}, {47, "sceSdHdModifyVelocityLFO"},
		{48, "sceSdHdGetValidProgramNumberCount"}, {49, "sceSdHdGetValidProgramNumber"},
		{50, "sceSdHdGetSampleNumberBySampleIndex"},
	};
	constexpr FunctionName k_sdsq[] = {
		{4, "sceSdSqGetMaxMidiNumber"}, {5, "sceSdSqGetMaxSongNumber"}, {6, "sceSdSqInitMidiData"},
		{7, "sceSdSqReadMidiData"}, {8, "sceSdSqInitSongData"}, {9, "sceSdSqReadSongData"},
		{10, "sceSdSqGetMaxCompTableIndex"}, {11, "sceSdSqGetCompTableOffset"},
		{12, "sceSdSqGetCompTableDataByIndex"}, {13, "sceSdSqGetNoteOnEventByPolyKeyPress"},
		{14, "sceSdSqCopyMidiData"}, {15, "sceSdSqCopySongData"},
	};
	constexpr FunctionName k_sifcmd[] = {
		{4, "sceSifInitCmd"}, {5, "sceSifExitCmd"}, {6, "sceSifGetSreg"}, {7, "sceSifSetSreg"},
		{8, "sceSifSetCmdBuffer"}, {10, "sceSifAddCmdHandler"}, {11, "sceSifRemoveCmdHandler"},
		{12, "sceSifSendCmd"}, {13, "isceSifSendCmd"}, {14, "sceSifInitRpc"}, {15, "sceSifBindRpc"},
		{16, "sceSifCallRpc"}, {17, "sceSifRegisterRpc"}, {18, "sceSifCheckStatRpc"}, {19, "sceSifSetRpcQueue"},
		{20, "sceSifGetNextRequest"}, {21, "sceSifExecRequest"}, {22, "sceSifRpcLoop"}, {23, "sceSifGetOtherData"},
		{24, "sceSifRemoveRpc"}, {25, "sceSifRemoveRpcQueue"}, {28, "sceSifSendCmdIntr"},
		{29, "isceSifSendCmdIntr"},
	};
	constexpr FunctionName k_stdio[] = {
		{4, "printf"}, {5, "getchar"}, {6, "putchar"}, {7, "puts"}, {8, "gets"}, {9, "fdprintf"}, {10, "fdgetc"},
		{11, "fdputc"}, {12, "fdputs"}, {13, "fdgets"}, {14, "vfdprintf"},
	};
	constexpr FunctionName k_sysclib[] = {
		{4, "setjmp"}, {5, "longjmp"}, {6, "toupper"}, {7, "tolower"}, {8, "look_ctype_table"},
		{9, "get_ctype_table"}, {10, "memchr"}, {11, "memcmp"}, {12, "memcpy"}, {13, "memmove"}, {14, "memset"},
		{15, "bcmp"}, {16, "bcopy"}, {17, "bzero"}, {18, "prnt"}, {19, "sprintf"}, {20, "strcat"}, {21, "strchr"},
		{22, "strcmp"}, {23, "strcpy"}, {24, "strcspn"}, {25, "index"}, {26, "rindex"}, {27, "strlen"},
		{28, "strncat"}, {29, "strncmp"}, {30, "strncpy"}, {31, "strpbrk"}, {32, "strrchr"}, {33, "strspn"},
		{34, "strstr"}, {35, "strtok"}, {36, "strtol"}, {37, "atob"}, {38, "strtoul"}, {40, "wmemcopy"},
		{41, "wmemset"}, {42, "vsprintf"}, {43, "strtok_r"},
	};
	// Export 14 is the one that Kprintf_HLE serves on the host.
	constexpr FunctionName k_sysmem[] = {
		{4, "AllocSysMemory"}, {5, "FreeSysMemory"}, {6, "QueryMemSize"}, {7, "QueryMaxFreeMemSize"},
		{8, "QueryTotalFreeMemSize"}, {9, "QueryBlockTopAddress"}, {10, "QueryBlockSize"}, {14, "Kprintf"},
	};
	constexpr FunctionName k_thbase[] = {
		{4, "CreateThread"}, {5, "DeleteThread"}, {6, "StartThread"}, {7, "StartThreadArgs"}, {8, "ExitThread"},
		{9, "ExitDeleteThread"}, {10, "TerminateThread"}, {11, "iTerminateThread"}, {12, "DisableDispatchThread"},
		{13, "EnableDispatchThread"}, {14, "ChangeThreadPriority"}, {15, "iChangeThreadPriority"},
		{16, "RotateThreadReadyQueue"}, {17, "iRotateThreadReadyQueue"}, {18, "ReleaseWaitThread"},
		{19, "iReleaseWaitThread"}, {20, "GetThreadId"}, {21, "CheckThreadStack"}, {22, "ReferThreadStatus"},
		{23, "iReferThreadStatus"}, {24, "SleepThread"}, {25, "WakeupThread"}, {26, "iWakeupThread"},
		{27, "CancelWakeupThread"}, {28, "iCancelWakeupThread"}, {29, "SuspendThread"}, {30, "iSuspendThread"},
		{31, "ResumeThread"}, {32, "iResumeThread"}, {33, "DelayThread"}, {34, "GetSystemTime"}, {35, "SetAlarm"},
		{36, "iSetAlarm"}, {37, "CancelAlarm"}, {38, "iCancelAlarm"}, {39, "USec2SysClock"}, {40, "SysClock2USec"},
		{41, "GetSystemStatusFlag"}, {42, "GetThreadCurrentPriority"}, {43, "GetSystemTimeLow"},
		{44, "ReferSystemStatus"}, {45, "ReferThreadRunStatus"}, {46, "GetThreadStackFreeSize"},
		{47, "GetThreadmanIdList"},
	};
	constexpr FunctionName k_thevent[] = {
		{4, "CreateEventFlag"}, {5, "DeleteEventFlag"}, {6, "SetEventFlag"}, {7, "iSetEventFlag"},
		{8, "ClearEventFlag"}, {9, "iClearEventFlag"}, {10, "WaitEventFlag"}, {11, "PollEventFlag"},
		{13, "ReferEventFlagStatus"}, {14, "iReferEventFlagStatus"},
	};
	constexpr FunctionName k_thfpool[] = {
		{4, "CreateFpl"}, {5, "DeleteFpl"}, {6, "AllocateFpl"}, {7, "pAllocateFpl"}, {8, "ipAllocateFpl"},
		{9, "FreeFpl"}, {11, "ReferFplStatus"}, {12, "iReferFplStatus"},
	};
	constexpr FunctionName k_thmsgbx[] = {
		{4, "CreateMbx"}, {5, "DeleteMbx"}, {6, "SendMbx"}, {7, "iSendMbx"}, {8, "ReceiveMbx"}, {9, "PollMbx"},
		{11, "ReferMbxStatus"}, {12, "iReferMbxStatus"},
	};
	constexpr FunctionName k_thsemap[] = {
		{4, "CreateSema"}, {5, "DeleteSema"}, {6, "SignalSema"}, {7, "iSignalSema"}, {8, "WaitSema"},
		{9, "PollSema"}, {11, "ReferSemaStatus"}, {12, "iReferSemaStatus"},
	};
	constexpr FunctionName k_thvpool[] = {
		{4, "CreateVpl"}, {5, "DeleteVpl"}, {6, "AllocateVpl"}, {7, "pAllocateVpl"}, {8, "ipAllocateVpl"},
		{9, "FreeVpl"}, {11, "ReferVplStatus"}, {12, "iReferVplStatus"},
	};
	constexpr FunctionName k_timrman[] = {
		{4, "AllocHardTimer"}, {5, "ReferHardTimer"}, {6, "FreeHardTimer"}, {7, "SetTimerMode"},
		{8, "GetTimerStatus"}, {9, "SetTimerCounter"}, {10, "GetTimerCounter"}, {11, "SetTimerCompare"},
		{12, "GetTimerCompare"}, {16, "GetHardTimerIntrCode"}, {20, "SetTimerHandler"}, {21, "SetOverflowHandler"},
		{22, "SetupHardTimer"}, {23, "StartHardTimer"}, {24, "StopHardTimer"},
	};
	constexpr FunctionName k_usbd[] = {
		{4, "sceUsbdRegisterLdd"}, {5, "sceUsbdUnregisterLdd"}, {6, "sceUsbdScanStaticDescriptor"},
		{7, "sceUsbdSetPrivateData"}, {8, "sceUsbdGetPrivateData"}, {9, "sceUsbdOpenPipe"},
		{10, "sceUsbdClosePipe"}, {11, "sceUsbdTransferPipe"}, {12, "sceUsbdOpenPipeAligned"},
		{13, "sceUsbdGetDeviceLocation"}, {16, "sceUsbdChangeThreadPriority"}, {17, "sceUsbdGetReportDescriptor"},
		{18, "sceUsbdMultiIsochronousTransfer"},
	};
	constexpr FunctionName k_usbmload[] = {
		{4, "sceUsbmlDisable"}, {5, "sceUsbmlEnable"}, {6, "sceUsbmlActivateCategory"},
		{7, "sceUsbmlInactivateCategory"}, {8, "sceUsbmlRegisterLoadFunc"}, {9, "sceUsbmlUnregisterLoadFunc"},
		{10, "sceUsbmlLoadConffile"}, {11, "sceUsbmlRegisterDevice"}, {12, "sceUsbmlChangeThreadPriority"},
	};
	// Lists its own exports 0 and 2, so a vblank number that is not found here has no general name
	// to fall back on.
	constexpr FunctionName k_vblank[] = {
		{0, "start"}, {2, "shutdown"}, {4, "WaitVblankStart"}, {5, "WaitVblankEnd"}, {6, "WaitVblank"},
		{7, "WaitNonVblank"}, {8, "RegisterVblankHandler"}, {9, "ReleaseVblankHandler"},
	};

	// irxImportFuncname searches this in order and stops at the first library that matches, so
	// each library belongs here once. No name is longer than 8 characters, since that is all
	// irxImportLibname reads from a table. iomanx has handlers below but no list here, so its
	// exports get numbered names in the symbol database.
	constexpr LibraryNames k_libraries[] = {
		{"cdvdman", k_cdvdman},
		{"ilink", k_ilink},
		{"loadcore", k_loadcore},
		{"sifman", k_sifman},
		{"modem", k_modem},
		{"msifrpc", k_msifrpc},
		{"scrtpad", k_scrtpad},
		{"sdrdrv", k_sdrdrv},
		{"spucodec", k_spucodec},
		{"deci2api", k_deci2api},
		{"eenetctl", k_eenetctl},
		{"ent_devm", k_ent_devm},
		{"excepman", k_excepman},
		{"heaplib", k_heaplib},
		{"ilsocket", k_ilsocket},
		{"inet", k_inet},
		{"inetctl", k_inetctl},
		{"intrman", k_intrman},
		{"ioman", k_ioman},
		{"libsd", k_libsd},
		{"moddelay", k_moddelay},
		{"modhsyn", k_modhsyn},
		{"modload", k_modload},
		{"modmidi", k_modmidi},
		{"modmono", k_modmono},
		{"modmsin", k_modmsin},
		{"modsein", k_modsein},
		{"modsesq", k_modsesq},
		{"modssyn", k_modssyn},
		{"netcnf", k_netcnf},
		{"netdev", k_netdev},
		{"sdhd", k_sdhd},
		{"sdsq", k_sdsq},
		{"sifcmd", k_sifcmd},
		{"stdio", k_stdio},
		{"sysclib", k_sysclib},
		{"sysmem", k_sysmem},
		{"thbase", k_thbase},
		{"thevent", k_thevent},
		{"thfpool", k_thfpool},
		{"thmsgbx", k_thmsgbx},
		{"thsemap", k_thsemap},
		{"thvpool", k_thvpool},
		{"timrman", k_timrman},
		{"usbd", k_usbd},
		{"usbmload", k_usbmload},
		{"vblank", k_vblank},
	};

	// Ties a library name and export number to a host routine. The routine takes no arguments: it
	// reads them from iopRegs. A non-zero result means that the call has been served and pc
	// already set, as in Kprintf_HLE; 0 leaves the call to the guest's own code, as the two
	// loadcore observers do.
	struct HandlerEntry
	{
		std::string_view library;
		uint16_t index;
		R3000A::irxHLE handler;
	};

	// ioman and iomanx share their handlers but for the two record layouts.
	constexpr HandlerEntry k_handlers[] = {
		{"ioman", 4, R3000A::ioman::open_HLE},
		{"ioman", 5, R3000A::ioman::close_HLE},
		{"ioman", 6, R3000A::ioman::read_HLE},
		{"ioman", 7, R3000A::ioman::write_HLE},
		{"ioman", 8, R3000A::ioman::lseek_HLE},
		{"ioman", 10, R3000A::ioman::remove_HLE},
		{"ioman", 11, R3000A::ioman::mkdir_HLE},
		{"ioman", 12, R3000A::ioman::rmdir_HLE},
		{"ioman", 13, R3000A::ioman::dopen_HLE},
		{"ioman", 14, R3000A::ioman::dclose_HLE},
		{"ioman", 15, R3000A::ioman::dread_HLE},
		{"ioman", 16, R3000A::ioman::getStat_HLE},
		{"iomanx", 4, R3000A::ioman::open_HLE},
		{"iomanx", 5, R3000A::ioman::close_HLE},
		{"iomanx", 6, R3000A::ioman::read_HLE},
		{"iomanx", 7, R3000A::ioman::write_HLE},
		{"iomanx", 8, R3000A::ioman::lseek_HLE},
		{"iomanx", 10, R3000A::ioman::remove_HLE},
		{"iomanx", 11, R3000A::ioman::mkdir_HLE},
		{"iomanx", 12, R3000A::ioman::rmdir_HLE},
		{"iomanx", 13, R3000A::ioman::dopen_HLE},
		{"iomanx", 14, R3000A::ioman::dclose_HLE},
		{"iomanx", 15, R3000A::ioman::dreadx_HLE},
		{"iomanx", 16, R3000A::ioman::getStatx_HLE},
		{"loadcore", 6, R3000A::loadcore::RegisterLibraryEntries_HLE},
		{"loadcore", 7, R3000A::loadcore::ReleaseLibraryEntries_HLE},
		{"sysmem", 14, R3000A::sysmem::Kprintf_HLE},
	};

	// There is no range check here: intr has to be below 64, which LogImportCall tests before it
	// calls.
	const char* IntrName(uint32_t intr)
	{
		static const char* const names[64] = {"INT_VBLANK", "INT_GM", "INT_CDROM", "INT_DMA", "INT_RTC0",
			"INT_RTC1", "INT_RTC2", "INT_SIO0", "INT_SIO1", "INT_SPU", "INT_PIO", "INT_EVBLANK", "INT_DVD",
			"INT_PCMCIA", "INT_RTC3", "INT_RTC4", "INT_RTC5", "INT_SIO2", "INT_HTR0", "INT_HTR1", "INT_HTR2",
			"INT_HTR3", "INT_USB", "INT_EXTR", "INT_FWRE", "INT_FDMA", "INT_1A", "INT_1B", "INT_1C", "INT_1D",
			"INT_1E", "INT_1F", "INT_dmaMDECi", "INT_dmaMDECo", "INT_dmaGPU", "INT_dmaCD", "INT_dmaSPU",
			"INT_dmaPIO", "INT_dmaOTC", "INT_dmaBERR", "INT_dmaSPU2", "INT_dma8", "INT_dmaSIF0", "INT_dmaSIF1",
			"INT_dmaSIO2i", "INT_dmaSIO2o", "INT_2E", "INT_2F", "INT_30", "INT_31", "INT_32", "INT_33",
			"INT_34", "INT_35", "INT_36", "INT_37", "INT_38", "INT_39", "INT_3A", "INT_3B", "INT_3C", "INT_3D",
			"INT_3E", "INT_3F"};
		return names[intr];
	}

	// The logging hooks of the interpreter's import calls; they never serve the call.
	void LogImportCall(std::string_view library, uint16_t index)
	{
		// Import 17 takes the RPC number as its second argument, hence a1.
		if (library == "sifcmd" && index == 17)
		{
			Console::VerboseWriteLnColor(Console::Color_Gray, "sifcmd sceSifRegisterRpc: rpc_id %x", iopRegs.gpr[IopGpr::a1]);
		}
		else if (library == "intrman" && index == 4)
		{
			const uint32_t intr = iopRegs.gpr[IopGpr::a0];
			// The comparison is unsigned, so a negative number also takes this branch and never
			// reaches the name table. It is printed as signed: 0xFFFFFFFF appears as -1.
			if (intr > 63)
				Console::VerboseWriteLnColor(Console::Color_Gray, "RegisterIntrHandler: intr UNKNOWN (%d), handler %x",
					static_cast<int>(intr), iopRegs.gpr[IopGpr::a2]);
			else
				Console::VerboseWriteLnColor(
					Console::Color_Gray, "RegisterIntrHandler: intr %s, handler %x", IntrName(intr), iopRegs.gpr[IopGpr::a2]);
		}
	}

	// --- Kprintf -----------------------------------------------------------------------------------

	constexpr size_t KPRINTF_LIMIT = 4095;
	// Smaller than KPRINTF_LIMIT: up to 4095 characters are formatted, but no more than 1023 bytes
	// of them reach the log.
	constexpr size_t KPRINTF_LOG_LIMIT = 1023;

	// What the digits, '.' and 'l' between '%' and the conversion character give.
	struct ConversionSpec
	{
		// Set by zeros in front of the width. AppendFormatted honours it only for conversions that
		// allow zero padding.
		bool zero = false;
		// Needed because a precision of 0 is not the same as none: "%.s" prints nothing, while
		// "%s" prints the whole string.
		bool has_precision = false;
		int width = 0;
		int precision = 0;
	};

	// Width and precision beyond the output buffer change nothing but padding that is cut anyway.
	int AddDigit(int value, char digit)
	{
		// The cap also keeps the multiplication within an int: the largest intermediate value is
		// 4095 * 10 + 9. The digits 99999 reach 9999 at the fourth step, become 4095 there, and
		// stay at 4095.
		return std::min(value * 10 + (digit - '0'), static_cast<int>(KPRINTF_LIMIT));
	}

	ConversionSpec ParseSpec(std::string_view text)
	{
		// 'l' is dropped wherever it stands, because each argument is read as one 32-bit word
		// whether or not it is called long.
		std::string digits;
		for (const char c : text)
		{
			if (c != 'l')
				digits.push_back(c);
		}
		ConversionSpec spec;
		size_t i = 0;
		// Only leading zeros are a flag. "08" gives zero padding and width 8, while in "10" the
		// zero is part of the width.
		while (i < digits.size() && digits[i] == '0')
		{
			spec.zero = true;
			i++;
		}
		while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9')
			spec.width = AddDigit(spec.width, digits[i++]);
		// "8.3" gives width 8 and precision 3; a '.' without digits gives precision 0. Whatever
		// follows the precision digits is ignored.
		if (i < digits.size() && digits[i] == '.')
		{
			spec.has_precision = true;
			i++;
			while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9')
				spec.precision = AddDigit(spec.precision, digits[i++]);
		}
		return spec;
	}

	// Formats one value with a format of our own making: one conversion of the given type character,
	// its width and precision passed as arguments.
	template <typename T>
	void AppendFormatted(std::string& out, const ConversionSpec& spec, char type, bool zero_allowed, T value, bool alternate = false)
	{
		// The longest format is '%', '#', '0', '*', '.', '*', the type and the terminator, 8
		// characters in all. The guest's own format text never reaches snprintf. T has to be the
		// type that the conversion character expects, which is why the callers cast their values.
		char format[12];
		char* f = format;
		*f++ = '%';
		if (alternate)
			*f++ = '#';
		// C leaves the '0' flag undefined for %c and %s, so callers pass zero_allowed as false for
		// those two.
		if (spec.zero && zero_allowed)
			*f++ = '0';
		*f++ = '*';
		if (spec.has_precision)
		{
			*f++ = '.';
			*f++ = '*';
		}
		*f++ = type;
		*f = 0;

		// out must not be longer than KPRINTF_LIMIT here, or the subtraction would wrap.
		// FormatKprintf ensures this by testing the length before each conversion.
		const size_t room = KPRINTF_LIMIT - out.size();
		// One byte more than the room, for the terminator that snprintf writes.
		std::vector<char> buffer(room + 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
		const int length = spec.has_precision ?
							   std::snprintf(buffer.data(), buffer.size(), format, spec.width, spec.precision, value) :
							   std::snprintf(buffer.data(), buffer.size(), format, spec.width, value);
#pragma GCC diagnostic pop
		// snprintf returns the length the full text would have had, which can exceed the buffer,
		// so the copy is cut to the room left. A negative result reports an error and adds
		// nothing. Copying by length also keeps a NUL that %c produced.
		if (length > 0)
			out.append(buffer.data(), std::min(static_cast<size_t>(length), room));
	}
} // namespace

// --- Import tables ---------------------------------------------------------------------------------

uint32_t R3000A::irxImportTableAddr(uint32_t pc)
{
	// Walks back from the call a word at a time, so the nearest table before pc wins. The search
	// begins 24 bytes back and covers a little under 8 KB. With a table at 0x10000 and pc at
	// 0x10038 it is found at offset 56.
	for (uint32_t offset = 24; offset <= 8188; offset += 4)
	{
		if (iopMemRead32(pc - offset) == IMPORT_TABLE_MAGIC)
			return pc - offset;
	}
	// 0 stands for "no table"; irxImportExec tests for it before it reads anything from the table.
	return 0;
}

std::string R3000A::irxImportLibname(uint32_t import_table)
{
	// The name field is 8 bytes long, and a name such as ent_devm fills it completely, so the
	// length limit is what ends the read there.
	return iopMemReadString(import_table + 12, 8);
}

// The result refers to string literals and stays valid for good. An empty view means that the
// export has no known name.
std::string_view R3000A::irxImportFuncname(std::string_view libname, uint16_t index)
{
	for (const LibraryNames& lib : k_libraries)
	{
		if (lib.library != libname)
			continue;
		for (size_t i = 0; i < lib.count; i++)
		{
			if (lib.first[i].index == index)
				return lib.first[i].name;
		}
		// A library appears only once in the list, so the search can end here. The general names
		// below still apply when the number was not in its list.
		break;
	}
	// Entries 0 and 2 of vblank were already looked up in its own list, so nothing is left to name
	// here.
	if (libname == "vblank")
		return {};
	// For the other libraries, known or not, exports 0 and 2 get these general names unless their
	// own list names them: export 2 of libsd is sceSdQuit, export 2 of cdvdman is "shutdown".
	switch (index)
	{
		case 0: return "start";
		case 2: return "shutdown";
		default: return {};
	}
}

R3000A::irxHLE R3000A::irxImportHLE(std::string_view libname, uint16_t index)
{
	// Both the name and the number have to match, and the name is compared exactly, so ioman and
	// iomanx are separate entries.
	for (const HandlerEntry& entry : k_handlers)
	{
		if (entry.library == libname && entry.index == index)
			return entry.handler;
	}
	return nullptr;
}

int R3000A::irxImportExec(uint32_t import_table, uint16_t index)
{
	// irxImportTableAddr gives 0 when it finds no table. The call is then reported as not served.
	if (import_table == 0)
		return 0;
	const std::string library = irxImportLibname(import_table);
	const irxHLE handler = irxImportHLE(library, index);
	// Logged before the handler runs, because the hooks print argument registers and a handler may
	// change registers. The hooks also run for calls that have no handler.
	LogImportCall(library, index);
	// Without a handler the result is 0, the same answer as from a handler that only observes.
	return handler ? handler() : 0;
}

// --- Kprintf ---------------------------------------------------------------------------------------

std::string R3000A::sysmem::FormatKprintf(std::string_view format, uint32_t args)
{
	std::string out;
	// Word 0 at args is the format pointer itself, since Kprintf_HLE stores a0 there, so the
	// values begin at word 1.
	uint32_t index = 1;
	// Each use takes the next 32-bit word, so the order of the calls decides which argument a
	// conversion gets. "%%" and unknown conversions take none.
	const auto next_argument = [&index, args]() { return iopMemRead32(args + 4 * index++); };

	size_t i = 0;
	// The length is tested once per character or conversion. A single conversion cannot pass the
	// limit either, because AppendFormatted cuts its own output.
	while (i < format.size() && out.size() < KPRINTF_LIMIT)
	{
		if (format[i] != '%')
		{
			out.push_back(format[i++]);
			continue;
		}
		// Skips the characters that ParseSpec understands. '-' is not one of them, so in "%-5d" it
		// counts as the conversion character: '%' and '-' are dropped, "5d" is copied as text and
		// no argument is used.
		size_t j = i + 1;
		while (j < format.size() && ((format[j] >= '0' && format[j] <= '9') || format[j] == '.' || format[j] == 'l'))
			j++;
		// The format ended inside a conversion, which is dropped: "50%" prints "50".
		if (j >= format.size())
			break;
		// For "%04x" this passes "04" to ParseSpec, giving zero padding and width 4; an argument
		// of 0x2A then prints as "002a".
		const ConversionSpec spec = ParseSpec(format.substr(i + 1, j - i - 1));
		const char type = format[j];
		i = j + 1;

		switch (type)
		{
			case '%':
				out.push_back('%');
				break;
			// The capital forms D, O and U are older spellings that standard snprintf does not
			// offer, so they are passed on in lower case. X keeps its case because it decides the
			// case of the digits.
			case 'd':
			case 'i':
			case 'D':
				AppendFormatted(out, spec, 'd', true, static_cast<int>(next_argument()));
				break;
			case 'o':
			case 'O':
				AppendFormatted(out, spec, 'o', true, static_cast<unsigned>(next_argument()));
				break;
			case 'u':
			case 'U':
				AppendFormatted(out, spec, 'u', true, static_cast<unsigned>(next_argument()));
				break;
			case 'x':
			case 'X':
				AppendFormatted(out, spec, type, true, static_cast<unsigned>(next_argument()));
				break;
			case 'p':
			{
				// Read into a variable because it is used twice, and each call of next_argument
				// moves on by a word. The null text keeps the width but not the precision, which
				// as a string precision would cut it short.
				const uint32_t value = next_argument();
				// A null pointer reads "(nil)", any other "0x" and its hexadecimal digits.
				if (value == 0)
					AppendFormatted(out, ConversionSpec{false, false, spec.width, 0}, 's', false, "(nil)");
				else
					AppendFormatted(out, spec, 'x', true, static_cast<unsigned>(value), true);
				break;
			}
			case 'a':
			case 'e':
			case 'g':
			case 'A':
			case 'E':
			case 'G':
				AppendFormatted(out, spec, type, true, static_cast<double>(next_argument()));
				break;
			case 'f':
			case 'F':
				AppendFormatted(out, spec, type, true, static_cast<double>(static_cast<float>(next_argument())));
				break;
			case 'c':
				// Only the low byte counts. It may be 0, in which case a NUL stands inside the
				// returned text.
				AppendFormatted(out, spec, 'c', false, static_cast<int>(next_argument() & 0xFF));
				break;
			case 's':
			{
				// The argument is a guest address, so the string is copied to the host before
				// formatting. The copy has to live until AppendFormatted returns, since only its
				// pointer is passed.
				const std::string text = iopMemReadString(next_argument(), MAX_GUEST_STRING);
				AppendFormatted(out, spec, 's', false, text.c_str());
				break;
			}
			default:
				// No conversion: the characters after it are copied as text.
				break;
		}
	}
	return out;
}

int R3000A::sysmem::Kprintf_HLE()
{
	// In the MIPS calling convention the caller reserves 16 bytes at sp for the four register
	// arguments. Storing a0-a3 there puts them directly before the arguments already on the stack,
	// so FormatKprintf can walk one unbroken array: argument 4 is at sp + 16.
	const uint32_t sp = iopRegs.gpr[IopGpr::sp];
	iopMemWrite32(sp, iopRegs.gpr[IopGpr::a0]);
	iopMemWrite32(sp + 4, iopRegs.gpr[IopGpr::a1]);
	iopMemWrite32(sp + 8, iopRegs.gpr[IopGpr::a2]);
	iopMemWrite32(sp + 12, iopRegs.gpr[IopGpr::a3]);
	// Returning to the caller from here is what replaces the guest's own Kprintf. It happens
	// before the test of the log, so the call counts as served even when nothing is printed.
	iopRegs.pc = iopRegs.gpr[IopGpr::ra];

	const std::string format = iopMemReadString(iopRegs.gpr[IopGpr::a0], MAX_GUEST_STRING);
	// With the log off the formatting is skipped, but the result still has to be 1, because pc has
	// already been moved.
	if (!IOPout.IsEnabled())
		return 1;

	const std::string text = FormatKprintf(format, sp);
	// The log line ends at a NUL written by %c, as the text is a C string from there on.
	const size_t length = std::min({text.size(), KPRINTF_LOG_LIMIT, text.find('\0')});
	// The guest text is Shift-JIS, in which a character may take two bytes, so it is converted as
	// a whole rather than byte by byte.
	IOPout.Write(ShiftJisBytesToUTF8(text.data(), static_cast<int32_t>(length)));
	return 1;
}

// --- loadcore --------------------------------------------------------------------------------------

namespace
{
	// The header of an export table. Name and major version together identify a library here; the
	// minor version decides which of two tables is the newer.
	struct ExportTable
	{
		std::string library;
		uint8_t major;
		uint8_t minor;
	};

	ExportTable ReadExportTable(uint32_t table)
	{
		// The minor version is the lower byte: version 1.02 is stored as 0x02 at offset 8 and 0x01
		// at offset 9, which a 16-bit read gives as 0x102. The name field is 8 bytes long, as in
		// an import table.
		return {iopMemReadString(table + 12, 8), iopMemRead8(table + 9), iopMemRead8(table + 8)};
	}
} // namespace

// Works on the database handed to it and takes no lock itself; RegisterLibraryEntries calls it
// from within ReadWrite.
void R3000A::loadcore::LoadFuncs(ccc::SymbolDatabase& database, uint32_t table)
{
	const ExportTable exports = ReadExportTable(table);
	// All symbols made here carry this source, which tells them from symbols that came from
	// elsewhere. Without it nothing is changed.
	const ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("IRX Export Table");
	if (!source.success())
		return;

	// The handles are collected first and destroyed after the loop, because destroying a module
	// while walking the name map would disturb the iteration.
	std::vector<ccc::ModuleHandle> replaced;
	for (const auto& [name, handle] : database.modules.handles_from_name(exports.library))
	{
		const ccc::Module* module = database.modules.symbol_from_handle(handle);
		// Modules that did not come from an export table are left alone, and so are other major
		// versions, which can exist side by side with this one.
		if (!module || !module->is_irx || module->version_major != exports.major)
			continue;
		// The same or a newer minor version is already present, so the whole call ends. Nothing
		// has been destroyed at this point, even if older modules were collected before.
		if (module->version_minor >= static_cast<int32_t>(exports.minor))
			return;
		replaced.push_back(handle);
	}
	// Older minor versions go together with their functions, so the new table does not leave two
	// sets of names.
	for (const ccc::ModuleHandle handle : replaced)
		database.destroy_symbols_from_module(handle, true);

	const ccc::Result<ccc::Module*> module = database.modules.create_symbol(exports.library, *source, nullptr);
	if (!module.success())
		return;
	(*module)->is_irx = true;
	(*module)->version_major = exports.major;
	(*module)->version_minor = exports.minor;

	for (uint32_t i = 0;; i++)
	{
		// The function addresses start at offset 20, after the header, and end with a zero word.
		// Export 3 is therefore at offset 32, the word that RegisterLibraryEntries_HLE reads for
		// thbase.
		const uint32_t address = iopMemRead32(table + 20 + 4 * i);
		if (address == 0)
			break;
		// Export 6 of loadcore becomes "loadcore[06]::RegisterLibraryEntries"; export 8, which has
		// no name in the list, becomes "loadcore[08]::unkn_08". The number is part of each name,
		// so unnamed exports stay distinct.
		const std::string_view function = irxImportFuncname(exports.library, static_cast<uint16_t>(i));
		const std::string name = function.empty() ? fmt::format("{}[{:02}]::unkn_{:02}", exports.library, i, i) :
													fmt::format("{}[{:02}]::{}", exports.library, i, function);
		const ccc::Result<ccc::Function*> symbol = database.functions.create_symbol(name, address, *source, *module);
		// A failure ends the loop but keeps the module and the functions made so far.
		if (!symbol.success())
			break;
	}
}

// The counterpart of LoadFuncs, also run under the caller's lock. If no module fits, the database
// stays as it is.
void R3000A::loadcore::ReleaseFuncs(ccc::SymbolDatabase& database, uint32_t table)
{
	const ExportTable exports = ReadExportTable(table);
	std::vector<ccc::ModuleHandle> released;
	for (const auto& [name, handle] : database.modules.handles_from_name(exports.library))
	{
		const ccc::Module* module = database.modules.symbol_from_handle(handle);
		// Unlike in LoadFuncs, the minor version has to be equal too: releasing an old copy must
		// not remove the symbols of a newer one that has replaced it.
		if (module && module->is_irx && module->version_major == exports.major && module->version_minor == exports.minor)
			released.push_back(handle);
	}
	// Done after the walk for the same reason as in LoadFuncs: the name map must not change while
	// it is being iterated.
	for (const ccc::ModuleHandle handle : released)
		database.destroy_symbols_from_module(handle, true);
}

void R3000A::loadcore::RegisterLibraryEntries(uint32_t table)
{
	// With the option off neither the symbols nor the log line are produced. The address
	// bookkeeping in RegisterLibraryEntries_HLE does not depend on it.
	if (!EmuConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports)
		return;
	const ExportTable exports = ReadExportTable(table);
	Console::VerboseWriteLnColor(Console::Color_Gray, "RegisterLibraryEntries: %8.8s version %x.%02x",
		exports.library.c_str(), exports.major, exports.minor);
	// ReadWrite gives the callback exclusive access to the database. LoadFuncs reads the table
	// header again for itself, so only the address is captured.
	R3000SymbolGuardian.ReadWrite([table](ccc::SymbolDatabase& database) { LoadFuncs(database, table); });
}

void R3000A::loadcore::ReleaseLibraryEntries(uint32_t table)
{
	// The option is not tested here: symbols made while it was on are still removed after it is
	// turned off, and with no symbols present ReleaseFuncs finds nothing to destroy.
	const ExportTable exports = ReadExportTable(table);
	Console::VerboseWriteLnColor(Console::Color_Gray, "ReleaseLibraryEntries: %8.8s version %x.%02x",
		exports.library.c_str(), exports.major, exports.minor);
	R3000SymbolGuardian.ReadWrite([table](ccc::SymbolDatabase& database) { ReleaseFuncs(database, table); });
}

uint32_t R3000A::loadcore::FindModuleListHeader(uint32_t address)
{
	// Looks at the given address first and then at the 19 words below it, at most 76 bytes down.
	for (uint32_t i = 0; i < 20; i++)
	{
		const uint32_t at = address - 4 * i;
		// Both words have to match side by side; the result is the address of the first.
		if (iopMemRead32(at) == 0x49497350 && iopMemRead32(at + 4) == 0x64616F6C)
			return at;
	}
	// 0 means that no header was found; the caller then uses a fixed distance from the kernel
	// address instead.
	return 0;
}

int R3000A::loadcore::RegisterLibraryEntries_HLE()
{
	// The guest passes the export table in a0. It is only read here, and the final 0 lets the
	// guest's own routine register the library as usual.
	const uint32_t table = iopRegs.gpr[IopGpr::a0];
	RegisterLibraryEntries(table);

	// Only thbase leads to the thread list, so any other library leaves iopThreadListAddress as it
	// was.
	if (iopMemReadString(table + 12, MAX_GUEST_STRING) == "thbase")
	{
		// The word holds the minor version in its lowest byte and the major one above it, so the
		// test against 0x102 below means version 1.02 or later.
		const uint32_t version = iopMemRead32(table + 8);
		// Offset 32 is 20 + 4 * 3, the address of export 3. Its first two instructions hold the
		// two halves of an address in their low 16 bits.
		const uint32_t function3 = iopMemRead32(table + 32);
		const uint32_t hi = iopMemRead32(function3);
		const uint32_t lo = iopMemRead32(function3 + 4);
		// The shift pushes out the upper half of the first instruction and the mask removes that
		// of the second. Low halves of 0x0001 and 0x2340 give 0x12340, and adding 0x42C gives
		// 0x1276C; from version 0x102 on the list lies 4 bytes further, at 0x12770.
		iopThreadListAddress = (hi << 16) + (lo & 0xFFFF) + 0x42C + (version >= 0x102 ? 4 : 0);
	}

	// This part runs for every library, so the module list address is refreshed at each
	// registration.
	const uint32_t kernel = iopMemRead32(0x3F0);
	const uint32_t header = FindModuleListHeader(kernel);
	// A header found at 0x800 gives 0x828. Without one, the address 16 bytes below the kernel
	// pointer is used.
	iopModuleListAddress = header ? header + 40 : kernel - 16;
	return 0;
}

int R3000A::loadcore::ReleaseLibraryEntries_HLE()
{
	// Called before the guest's own release routine has run, so the export table can still be read
	// at this point.
	ReleaseLibraryEntries(iopRegs.gpr[IopGpr::a0]);
	// 0 again, so the guest carries out the release itself.
	return 0;
}
