#pragma once
// Every Catalog key the program looks up, in one place: the window's code
// uses these names and a test checks each language file holds all of them.
namespace rastello::text {

// Header of a language file.
inline constexpr char kLangFileName[] = "tLangFileNAME";
inline constexpr char kLangFileLangId[] = "tLangFileLANGID";
inline constexpr char kLangFileVersion[] = "tLangFileVERSION";
inline constexpr char kLangFileDate[] = "tLangFileDATE";
inline constexpr char kLangFileAuthor[] = "tLangFileAUTHOR";
inline constexpr char kLangFileSoftware[] = "tLangFileSOFTWARE";

// General, menus, About.
inline constexpr char kGenMessage[] = "tGenMESSAGE";
inline constexpr char kGenOk[] = "tGenOK";
inline constexpr char kGenYes[] = "tGenYES";
inline constexpr char kGenNo[] = "tGenNO";
inline constexpr char kGenBrowse[] = "tGenBROWSE";
inline constexpr char kMenuFile[] = "tMenuFILE";
inline constexpr char kMenuOpen[] = "tMenuOPEN";
inline constexpr char kMenuQuit[] = "tMenuQUIT";
inline constexpr char kMenuOptions[] = "tMenuOPTIONS";
inline constexpr char kMenuLanguages[] = "tMenuLANGUAGES";
inline constexpr char kMenuHelp[] = "tMenuHELP";
inline constexpr char kMenuOpenHelp[] = "tMenuOPENHELP";
inline constexpr char kMenuAbout[] = "tMenuABOUT";
inline constexpr char kMenuOpenWeb[] = "tMenuOPENWEB";
inline constexpr char kAboutTitle[] = "tAboutTITLE";
inline constexpr char kAboutCode[] = "tAboutCODE";
inline constexpr char kAboutThirdParty[] = "tAboutTHIRDPARTY";
inline constexpr char kAboutNoNotices[] = "tAboutNONOTICES";

// Main window.
inline constexpr char kMainSource[] = "tMainSOURCE";
inline constexpr char kMainSourceTip[] = "tMainSOURCETIP";
inline constexpr char kMainFileName[] = "tMainFILENAME";
inline constexpr char kMainExtension[] = "tMainEXTENSION";
inline constexpr char kMainSize[] = "tMainSIZE";
inline constexpr char kMainDelete[] = "tMainDELETE";
inline constexpr char kMainDeleteAll[] = "tMainDELETEALL";
inline constexpr char kMainDestination[] = "tMainDESTINATION";
inline constexpr char kMainSaveToSource[] = "tMainSAVETOSOURCE";
inline constexpr char kMainQuality[] = "tMainQUALITY";
inline constexpr char kMainAddToFileName[] = "tMainADDTOFILENAME";
inline constexpr char kMainDepth[] = "tMainDEPTH";
inline constexpr char kMainDither[] = "tMainDITHER";
inline constexpr char kMainFloydSteinberg[] = "tMainFLOYEDSTEINBERG";
inline constexpr char kMainConvert[] = "tMainCONVERT";
inline constexpr char kMainCancel[] = "tMainCANCEL";

// Requesters and the report.
inline constexpr char kReqOpenFile[] = "tReqOPENFILE";
// The two translated filters of the open requester; the others are named
// by their format.
inline constexpr char kReqOpenAllPictures[] = "tReqOPENALLPICTURES";
inline constexpr char kReqOpenAllFiles[] = "tReqOPENALLFILES";
inline constexpr char kReqSavePath[] = "tReqSAVEPATH";
inline constexpr char kReqErrorPath[] = "tReqERRORPATH";
inline constexpr char kReqDelete[] = "tReqDELETE";
inline constexpr char kReqDeleteAll[] = "tReqDELETEALL";
inline constexpr char kReqCancel[] = "tReqCANCEL";
inline constexpr char kReqSureToExit[] = "tReqSURETOEXIT";
inline constexpr char kReqInProgressQuit[] = "tReqINPROGRESSQUIT";
inline constexpr char kReqFinished[] = "tReqFINISHED";
inline constexpr char kReqCancelled[] = "tReqCANCELLED";
inline constexpr char kReqNotFound[] = "tReqNOTFOUND";
inline constexpr char kReqDetails[] = "tReqDETAILS";
inline constexpr char kInfoFilesProcessed[] = "tInfoFILESPROCESSED";
inline constexpr char kInfoErrorLoad[] = "tInfoERRORLOAD";
inline constexpr char kInfoErrorSave[] = "tInfoERRORSAVE";
inline constexpr char kInfoFiles[] = "tInfoFILES";
inline constexpr char kInfoSkipped[] = "tInfoSKIPPED";
inline constexpr char kInfoDryRun[] = "tInfoDRYRUN";
inline constexpr char kMenuAddFolder[] = "tMenuADDFOLDER";
inline constexpr char kReqAddFolder[] = "tReqADDFOLDER";
inline constexpr char kMainNoSuchPath[] = "tMainNOSUCHPATH";
inline constexpr char kMainOutput[] = "tMainOUTPUT";
inline constexpr char kMainDryRun[] = "tMainDRYRUN";
// Before a run that would replace earlier results.
inline constexpr char kGenCancel[] = "tGenCANCEL";
inline constexpr char kReqReplaceOne[] = "tReqREPLACEONE";
inline constexpr char kReqReplaceMany[] = "tReqREPLACEMANY";  // "%1": the number of files
inline constexpr char kReqReplace[] = "tReqREPLACE";
inline constexpr char kReqKeepBoth[] = "tReqKEEPBOTH";
inline constexpr char kMainReplacedTip[] = "tMainREPLACEDTIP";
inline constexpr char kMainDeviceName[] = "tMainDEVICENAME";
// A start that names a preset there is none of ("%1": the name).
inline constexpr char kReqUnknownPreset[] = "tReqUNKNOWNPRESET";

// The fixed words of the engine's failure reasons (app/failure_text.h).
inline constexpr char kFailIo[] = "tFailIO";
inline constexpr char kFailTruncated[] = "tFailTRUNCATED";
inline constexpr char kFailBadSignature[] = "tFailBADSIGNATURE";
inline constexpr char kFailUnsupported[] = "tFailUNSUPPORTED";
inline constexpr char kFailTooLarge[] = "tFailTOOLARGE";
inline constexpr char kFailCorrupt[] = "tFailCORRUPT";
inline constexpr char kFailNoDecoder[] = "tFailNODECODER";
inline constexpr char kFailNoEncoder[] = "tFailNOENCODER";
inline constexpr char kFailOutOfMemory[] = "tFailOUTOFMEMORY";
inline constexpr char kFailEmpty[] = "tFailEMPTY";
inline constexpr char kFailCannotOpen[] = "tFailCANNOTOPEN";
inline constexpr char kFailCannotReadFile[] = "tFailCANNOTREADFILE";
inline constexpr char kFailCannotRead[] = "tFailCANNOTREAD";
inline constexpr char kFailCannotCreate[] = "tFailCANNOTCREATE";
inline constexpr char kFailCannotWrite[] = "tFailCANNOTWRITE";
inline constexpr char kFailCannotReplace[] = "tFailCANNOTREPLACE";
inline constexpr char kFailCannotMakeFolder[] = "tFailCANNOTMAKEFOLDER";
inline constexpr char kFailCannotList[] = "tFailCANNOTLIST";
inline constexpr char kFailReadIncomplete[] = "tFailREADINCOMPLETE";
inline constexpr char kFailNoPicture[] = "tFailNOPICTURE";
inline constexpr char kFailReaderRefused[] = "tFailREADERREFUSED";
inline constexpr char kFailWriterRefused[] = "tFailWRITERREFUSED";
inline constexpr char kFailOutside[] = "tFailOUTSIDE";
// A lossless output that would drop bits, and what became of a deep
// source's bits ("16-bit kept"): %1, %2, %3 are the format and numbers.
inline constexpr char kFailKeepsBits[] = "tFailKEEPSBITS";
inline constexpr char kDepthKept[] = "tDepthKEPT";
inline constexpr char kDepthReduced[] = "tDepthREDUCED";
inline constexpr char kDepthWidened[] = "tDepthWIDENED";

// The Presets menu and its requesters.
inline constexpr char kMenuPresets[] = "tMenuPRESETS";
inline constexpr char kPresetSave[] = "tPresetSAVE";
inline constexpr char kPresetManage[] = "tPresetMANAGE";
inline constexpr char kPresetNameTitle[] = "tPresetNAMETITLE";
inline constexpr char kPresetName[] = "tPresetNAME";
inline constexpr char kPresetBadName[] = "tPresetBADNAME";
inline constexpr char kPresetExists[] = "tPresetEXISTS";  // "%1": the name
inline constexpr char kPresetNotSaved[] = "tPresetNOTSAVED";
inline constexpr char kPresetWarnings[] = "tPresetWARNINGS";
inline constexpr char kPresetManageTitle[] = "tPresetMANAGETITLE";
inline constexpr char kPresetRename[] = "tPresetRENAME";
inline constexpr char kPresetDelete[] = "tPresetDELETE";
inline constexpr char kPresetRestore[] = "tPresetRESTORE";
inline constexpr char kPresetClose[] = "tPresetCLOSE";
inline constexpr char kPresetBuiltIn[] = "tPresetBUILTIN";
inline constexpr char kPresetChanged[] = "tPresetCHANGED";
inline constexpr char kPresetRenameTitle[] = "tPresetRENAMETITLE";
inline constexpr char kPresetNameTaken[] = "tPresetNAMETAKEN";
inline constexpr char kPresetSureDelete[] = "tPresetSUREDELETE";  // "%1": the name

inline constexpr const char* kAllKeys[] = {
    kLangFileName,      kLangFileLangId,    kLangFileVersion,    kLangFileDate,     kLangFileAuthor,
    kLangFileSoftware,  kGenMessage,        kGenOk,              kGenYes,           kGenNo,
    kGenBrowse,         kMenuFile,          kMenuOpen,           kMenuQuit,         kMenuLanguages,
    kMenuHelp,          kMenuOpenHelp,      kMenuAbout,          kMenuOpenWeb,      kAboutTitle,
    kAboutCode,         kMainSource,        kMainSourceTip,      kMainFileName,     kMainExtension,
    kMainSize,          kMainDelete,        kMainDeleteAll,      kMainDestination,  kMainSaveToSource,
    kMainQuality,       kMainAddToFileName, kMainDepth,          kMainDither,       kMainFloydSteinberg,
    kMainConvert,       kMainCancel,        kReqOpenFile,        kReqOpenAllPictures, kReqOpenAllFiles, kReqSavePath,
    kReqErrorPath,      kReqDelete,         kReqDeleteAll,       kReqCancel,        kReqSureToExit,
    kReqInProgressQuit, kReqFinished,       kReqCancelled,       kInfoFilesProcessed, kInfoErrorLoad,
    kInfoErrorSave,     kInfoFiles,         kMenuOptions,        kReqNotFound,      kReqDetails,
    kInfoSkipped,       kAboutThirdParty,   kAboutNoNotices,
    // The Options menu beyond its checkable items, and the Resize… requester.
    "tOptSHOW", "tOptRESIZE", "tOptBACKGROUND", "tOptWHITE", "tOptBLACK", "tOptGREY", "tOptOTHERCOLOUR", "tOptRESIZETITLE",
    "tOptRESIZEMODE", "tOptRESIZEOFF", "tOptRESIZEFIT", "tOptRESIZEWIDTH", "tOptRESIZEHEIGHT", "tOptRESIZEPERCENT",
    "tOptRESIZENEVERENLARGE", "tOptRESIZECANCEL", "tOptRESIZEACTIVE",
    // Enlarging, the target size and its requester, adding a folder, dry runs.
    "tOptUPSCALE", "tOptTARGETSIZE", "tOptTARGETTITLE", "tOptTARGETON", "tOptTARGETHINT", "tOptTARGETACTIVE",
    // A visual quality to aim at: its requester, and its button beside the quality slider.
    "tOptVISUAL", "tOptVISUALTITLE", "tOptVISUALON", "tOptVISUALHINT", "tOptVISUALACTIVE", "tMainVISUAL",
    // Output names from a template, and their requester.
    "tOptNAMES", "tOptNAMESTITLE", "tOptNAMESHINT", "tOptNAMESEXAMPLE", "tOptNAMESACTIVE",
    // The Edits… requester, its positions and the summary line.
    "tOptEDITS", "tOptEDITSTITLE", "tOptEDITSACTIVE", "tOptEDITCROP", "tOptEDITCROPHINT", "tOptEDITRATIO",
    "tOptEDITNONE", "tOptEDITFILL", "tOptEDITFILLHINT", "tOptEDITFILLACTIVE", "tOptEDITGRAVITY", "tOptGRAVCENTRE",
    "tOptGRAVNORTH", "tOptGRAVSOUTH", "tOptGRAVEAST", "tOptGRAVWEST", "tOptGRAVNORTHEAST", "tOptGRAVNORTHWEST",
    "tOptGRAVSOUTHEAST", "tOptGRAVSOUTHWEST", "tOptGRAVATTENTION", "tOptGRAVENTROPY", "tOptEDITTRIM", "tOptEDITTRIMACTIVE",
    "tOptEDITFUZZ", "tOptEDITPAD", "tOptEDITPADSIZE", "tOptEDITPADRATIO", "tOptEDITROTATE", "tOptEDITFLIP",
    "tOptEDITFLIPH", "tOptEDITFLIPV", "tOptEDITNOFILE", "tOptEDITNOPREVIEW", "tOptEDITRESET",
    // The Edits… requester's watermark and sharpening; pages and resolution; TIFF compression.
    "tOptEDITWATERMARK", "tOptEDITWMCHOOSE", "tOptEDITWMPICTURES", "tOptEDITWMGRAVITY", "tOptEDITWMSIZE",
    "tOptEDITWMOPACITY", "tOptEDITWMMARGIN", "tOptEDITWMTILE", "tOptEDITSHARPEN", "tOptEDITSHARPENAMOUNT",
    "tOptEDITSHARPENRADIUS", "tOptPAGES", "tOptPAGESTITLE", "tOptPAGESLIST", "tOptPAGESHINT", "tOptPAGESDPI",
    "tOptPAGESACTIVE",
    // The before/after preview window.
    "tPrevTITLE", "tPrevBEFORE", "tPrevAFTER", "tPrevFIT", "tPrevACTUAL", "tPrevSIZE", "tPrevRATIO", "tPrevLOSSLESS",
    "tPrevDISTANCE", "tPrevWORKING", "tPrevNOFILE", "tPrevRAW", "tPrevCANNOTREAD", "tPrevNOAFTER",
    "tPrevCANNOTSHOW",
    kMenuAddFolder, kReqAddFolder, kMainNoSuchPath, kMainOutput, kMainDryRun, kInfoDryRun,
    kGenCancel, kReqReplaceOne, kReqReplaceMany, kReqReplace, kReqKeepBoth, kMainReplacedTip, kMainDeviceName,
    kReqUnknownPreset,
    kFailIo, kFailTruncated, kFailBadSignature, kFailUnsupported, kFailTooLarge, kFailCorrupt, kFailNoDecoder,
    kFailNoEncoder, kFailOutOfMemory, kFailEmpty, kFailCannotOpen, kFailCannotReadFile, kFailCannotRead,
    kFailCannotCreate, kFailCannotWrite, kFailCannotReplace, kFailCannotMakeFolder, kFailCannotList, kFailReadIncomplete,
    kFailNoPicture, kFailReaderRefused, kFailWriterRefused, kFailOutside,
    kMenuPresets, kPresetSave, kPresetManage, kPresetNameTitle, kPresetName, kPresetBadName, kPresetExists,
    kPresetNotSaved, kPresetWarnings, kPresetManageTitle, kPresetRename, kPresetDelete, kPresetRestore, kPresetClose,
    kPresetBuiltIn, kPresetChanged, kPresetRenameTitle, kPresetNameTaken, kPresetSureDelete,
    kFailKeepsBits, kDepthKept, kDepthReduced, kDepthWidened,
    // The list's thumbnails and the facts its tool tips tell.
    "tMainTHUMBNAIL", "tFactFORMAT", "tFactSIZE", "tFactDEPTH", "tFactFRAMES", "tFactPAGES", "tFactPROFILE", "tFactORIENTATION", "tFactMETADATA", "tFactOUTPUT", "tFactDEPTHBITS", "tFactPALETTEBITS", "tFactPROGRESSIVE", "tFactBASELINE", "tFactPALETTE", "tFactGREY", "tFactNONE", "tFactUNNAMED", "tFactUPRIGHT", "tFactTURNED", "tFactUNREAD", "tFactREADING"};

}  // namespace rastello::text
