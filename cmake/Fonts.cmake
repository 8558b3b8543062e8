# Fetches the embedded font files into a cache outside the source tree, checks each
# against its pinned SHA-256 and generates, from the one list of faces below, an assembler
# file that places every face in the program image as one contiguous read-only array, and
# the catalogue's table of faces.

set(FBDASH_FONT_CACHE "$ENV{HOME}/.cache/fbdash-fonts" CACHE PATH "Where the font packages are kept")
set(FBDASH_FALLBACK_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" CACHE FILEPATH
    "Proportional TrueType face measured when a family cannot be loaded (fonts-dejavu-core)")

set(_plex_pkg "@expo-google-fonts/ibm-plex-mono@0.4.1")
set(_plex_tgz "expo-google-fonts-ibm-plex-mono-0.4.1.tgz")
set(_plex_sha "6cfa21777fb37b07a2225fef573f92aefc9a3a8dcc784b5747bb1fef60cb13ee")
set(_scp_pkg "@expo-google-fonts/source-code-pro@0.4.1")
set(_scp_tgz "expo-google-fonts-source-code-pro-0.4.1.tgz")
set(_scp_sha "e00a889c711535f7662ed2e8158560c5dba0c36cffd4f1f2cd30d1b07e89ade1")

function(_fbdash_fetch_package pkg tgz sha outdir)
  file(MAKE_DIRECTORY "${FBDASH_FONT_CACHE}")
  set(archive "${FBDASH_FONT_CACHE}/${tgz}")
  if(EXISTS "${archive}")
    file(SHA256 "${archive}" have)
    if(NOT have STREQUAL sha)
      file(REMOVE "${archive}")
    endif()
  endif()
  if(NOT EXISTS "${archive}")
    find_program(NPM npm REQUIRED)
    message(STATUS "Fetching ${pkg} with npm pack")
    execute_process(COMMAND "${NPM}" pack "${pkg}" --pack-destination "${FBDASH_FONT_CACHE}"
                    WORKING_DIRECTORY "${FBDASH_FONT_CACHE}" RESULT_VARIABLE rc
                    OUTPUT_QUIET)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${archive}")
      message(FATAL_ERROR "npm pack ${pkg} failed (${rc})")
    endif()
  endif()
  file(SHA256 "${archive}" have)
  if(NOT have STREQUAL sha)
    message(FATAL_ERROR "${archive}: SHA-256 ${have}, expected ${sha}")
  endif()
  set(dir "${FBDASH_FONT_CACHE}/${tgz}.d")
  if(NOT EXISTS "${dir}/package")
    file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${dir}")
  endif()
  set(${outdir} "${dir}/package" PARENT_SCOPE)
endfunction()

_fbdash_fetch_package(${_plex_pkg} ${_plex_tgz} ${_plex_sha} _plex_dir)
_fbdash_fetch_package(${_scp_pkg} ${_scp_tgz} ${_scp_sha} _scp_dir)

# The one list of embedded faces; the catalogue (font/catalogue.cpp) and the font data are
# generated from it. symbol | family | weight | italic | PostScript name | file | SHA-256.
# The last row is the fallback face, which is in no family (and not checked: Debian's).
set(_fbdash_faces
  "ibmPlexMonoThin|ibmplexmono|thin|0|IBMPlexMono-Thin|${_plex_dir}/100Thin/IBMPlexMono_100Thin.ttf|daa3e93823940bd92fb73e3af41708aa953c0812cd9d72cb23a1f447811845e7"
  "ibmPlexMonoThinItalic|ibmplexmono|thin|1|IBMPlexMono-ThinItalic|${_plex_dir}/100Thin_Italic/IBMPlexMono_100Thin_Italic.ttf|b20b57db538c35bb2a26fdf1120a2d8356ed396a642a672041c2f46080fef322"
  "ibmPlexMonoExtraLight|ibmplexmono|extralight|0|IBMPlexMono-ExtraLight|${_plex_dir}/200ExtraLight/IBMPlexMono_200ExtraLight.ttf|f80cb365bdbf8bb5cf4aea19b924aedf1b2695bc71b5e9b9871b3b0c3af4fa2e"
  "ibmPlexMonoExtraLightItalic|ibmplexmono|extralight|1|IBMPlexMono-ExtraLightItalic|${_plex_dir}/200ExtraLight_Italic/IBMPlexMono_200ExtraLight_Italic.ttf|44a6cecce30029252e3dbdaffa364c078e285a3f0c4287e33e664ba787577a53"
  "ibmPlexMonoLight|ibmplexmono|light|0|IBMPlexMono-Light|${_plex_dir}/300Light/IBMPlexMono_300Light.ttf|9c829b8f32b94999060e0ba9d2299ed1d9637702318346f0c194fb9843038fd8"
  "ibmPlexMonoLightItalic|ibmplexmono|light|1|IBMPlexMono-LightItalic|${_plex_dir}/300Light_Italic/IBMPlexMono_300Light_Italic.ttf|c8cc21bbde97f74de550d0f5ce8594310a1fa62651b2f1cdf5ed62d14aca71ca"
  "ibmPlexMonoRegular|ibmplexmono|regular|0|IBMPlexMono-Regular|${_plex_dir}/400Regular/IBMPlexMono_400Regular.ttf|ab08018ccd276b79fb2c636bb95b9c543598f9d50505fe92506fcb4dae7810cd"
  "ibmPlexMonoItalic|ibmplexmono|regular|1|IBMPlexMono-Italic|${_plex_dir}/400Regular_Italic/IBMPlexMono_400Regular_Italic.ttf|359ada4ec72185c9dde7841675a585e9fe6dcb272be526c11ff370aee4198fb8"
  "ibmPlexMonoMedium|ibmplexmono|medium|0|IBMPlexMono-Medium|${_plex_dir}/500Medium/IBMPlexMono_500Medium.ttf|8ae925744d53758b67a77ea35c2fc46d7b688c7d8c04da3b579902bed0ca0e17"
  "ibmPlexMonoMediumItalic|ibmplexmono|medium|1|IBMPlexMono-MediumItalic|${_plex_dir}/500Medium_Italic/IBMPlexMono_500Medium_Italic.ttf|23bc5866867425cb784289d1a12fbba2242375bc9556cf382cf6ad39e9d64b33"
  "ibmPlexMonoSemiBold|ibmplexmono|semibold|0|IBMPlexMono-SemiBold|${_plex_dir}/600SemiBold/IBMPlexMono_600SemiBold.ttf|b1a936f96266fbe036b112f659155f7c32222af44a9a20f3bb011f51050669d5"
  "ibmPlexMonoSemiBoldItalic|ibmplexmono|semibold|1|IBMPlexMono-SemiBoldItalic|${_plex_dir}/600SemiBold_Italic/IBMPlexMono_600SemiBold_Italic.ttf|6ee20ae6a9f5118c35c10ab097390254866bb439d108277e314ff8c08f85c813"
  "ibmPlexMonoBold|ibmplexmono|bold|0|IBMPlexMono-Bold|${_plex_dir}/700Bold/IBMPlexMono_700Bold.ttf|dbd2a2fb024579438d6400a84e57579bfd2dbe67c306c8fd9fde92a61e4f2eea"
  "ibmPlexMonoBoldItalic|ibmplexmono|bold|1|IBMPlexMono-BoldItalic|${_plex_dir}/700Bold_Italic/IBMPlexMono_700Bold_Italic.ttf|c2d9ab9e5a4d39b3c005618334e6b93a09d007fee979e57ab593e40c3def4be7"
  "sourceCodeProExtraLight|sourcecodepro|extralight|0|SourceCodePro-ExtraLight|${_scp_dir}/200ExtraLight/SourceCodePro_200ExtraLight.ttf|984d493900980b504939ee4851c0356209318ac87f86b19167fa3862c74a6cfe"
  "sourceCodeProExtraLightItalic|sourcecodepro|extralight|1|SourceCodePro-ExtraLightItalic|${_scp_dir}/200ExtraLight_Italic/SourceCodePro_200ExtraLight_Italic.ttf|396d476366152ac5b7ac2e0e3181544d1e0831b0218ebc7bd9c46161faf6e933"
  "sourceCodeProLight|sourcecodepro|light|0|SourceCodePro-Light|${_scp_dir}/300Light/SourceCodePro_300Light.ttf|52bf213200e0d3222a2f7abb48c43823cb1e5a8a7c275458c4c00bf8ccdb4f13"
  "sourceCodeProLightItalic|sourcecodepro|light|1|SourceCodePro-LightItalic|${_scp_dir}/300Light_Italic/SourceCodePro_300Light_Italic.ttf|cdc45e0394fb86e14e94dd33076e08e9cf40cfda6ff10a3ae956f5feafcab9bc"
  "sourceCodeProRegular|sourcecodepro|regular|0|SourceCodePro-Regular|${_scp_dir}/400Regular/SourceCodePro_400Regular.ttf|1bd0bb61d974f62f9cc208a162fd3a7a13f95ba0b56b88b870730bf3ae1ba358"
  "sourceCodeProItalic|sourcecodepro|regular|1|SourceCodePro-Italic|${_scp_dir}/400Regular_Italic/SourceCodePro_400Regular_Italic.ttf|460c7a588f80a654778b847f142a3c3fe34feb85c974a9c1570d73d535c6b54d"
  "sourceCodeProMedium|sourcecodepro|medium|0|SourceCodePro-Medium|${_scp_dir}/500Medium/SourceCodePro_500Medium.ttf|8cc8e75930153db545db04bc5bfec6181f6d15329181358aa993ddabf077c23a"
  "sourceCodeProMediumItalic|sourcecodepro|medium|1|SourceCodePro-MediumItalic|${_scp_dir}/500Medium_Italic/SourceCodePro_500Medium_Italic.ttf|c3512013974a2ab4b2f7e387df387124dfc527261f725462486346afabd3d6b4"
  "sourceCodeProSemiBold|sourcecodepro|semibold|0|SourceCodePro-SemiBold|${_scp_dir}/600SemiBold/SourceCodePro_600SemiBold.ttf|2859dc9b573c7190cdc705e49831b9ad9c5e1b571897f765505ea88317ca8893"
  "sourceCodeProSemiBoldItalic|sourcecodepro|semibold|1|SourceCodePro-SemiBoldItalic|${_scp_dir}/600SemiBold_Italic/SourceCodePro_600SemiBold_Italic.ttf|bb866fb19af6db478b2f2fe8ab109236beeeb357949240dfe5e347300fd45648"
  "sourceCodeProBold|sourcecodepro|bold|0|SourceCodePro-Bold|${_scp_dir}/700Bold/SourceCodePro_700Bold.ttf|402e3a7661938b6606272ff8e126d761b25f2df5881833c59fa620adf1a82350"
  "sourceCodeProBoldItalic|sourcecodepro|bold|1|SourceCodePro-BoldItalic|${_scp_dir}/700Bold_Italic/SourceCodePro_700Bold_Italic.ttf|8b27649a05949f24360d7c840041e854c8d5ad050d77cedae4675998efe5b458"
  "sourceCodeProExtraBold|sourcecodepro|extrabold|0|SourceCodePro-ExtraBold|${_scp_dir}/800ExtraBold/SourceCodePro_800ExtraBold.ttf|00a4fb313da924d10906c26cc0b9b15c5a87ae481ffb961a3e5cbfa3d54d6fdc"
  "sourceCodeProExtraBoldItalic|sourcecodepro|extrabold|1|SourceCodePro-ExtraBoldItalic|${_scp_dir}/800ExtraBold_Italic/SourceCodePro_800ExtraBold_Italic.ttf|92219974db51f76cf7600a932eb152c3d763f2d4f0063ac47e93e8ede68f7211"
  "sourceCodeProBlack|sourcecodepro|black|0|SourceCodePro-Black|${_scp_dir}/900Black/SourceCodePro_900Black.ttf|51093081ea9e8ec2cf4a8b39d4b90070a10fff560e4742f51c7d80aa3fc4cb66"
  "sourceCodeProBlackItalic|sourcecodepro|black|1|SourceCodePro-BlackItalic|${_scp_dir}/900Black_Italic/SourceCodePro_900Black_Italic.ttf|74eb9d5afe145e038b9d252c28faafbfc14b260bf77cad3a9b4df991352eebb5"
  "fallbackSans|||||${FBDASH_FALLBACK_FONT}|")

set(FBDASH_FONT_LICENSES "${_plex_dir}/LICENSE_FONT;${_scp_dir}/LICENSE_FONT")

set(_asm "/* Generated by cmake/Fonts.cmake. Every face is one read-only array. */\n")
string(APPEND _asm "    .section .rodata.fbdash_fonts,\"a\"\n")
set(_faces "// Generated by cmake/Fonts.cmake from its list of faces.\n")
set(FBDASH_FONT_FILES "")
foreach(entry IN LISTS _fbdash_faces)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 sym)
  list(GET fields 1 family)
  list(GET fields 2 weight)
  list(GET fields 3 italic)
  list(GET fields 4 psname)
  list(GET fields 5 path)
  list(GET fields 6 sha)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "font file ${path} is missing")
  endif()
  if(NOT sha STREQUAL "")
    file(SHA256 "${path}" have)
    if(NOT have STREQUAL sha)
      message(FATAL_ERROR "${path}: SHA-256 ${have}, expected ${sha}")
    endif()
  endif()
  list(APPEND FBDASH_FONT_FILES "${path}")
  string(APPEND _asm
    "    .global fbdash_font_${sym}\n    .global fbdash_font_${sym}_size\n"
    "    .balign 16\nfbdash_font_${sym}:\n    .incbin \"${path}\"\n"
    "fbdash_font_${sym}_end:\n    .balign 8\nfbdash_font_${sym}_size:\n"
    "    .quad fbdash_font_${sym}_end - fbdash_font_${sym}\n")
  if(family STREQUAL "")
    string(APPEND _faces "FBDASH_FALLBACK_FACE(${sym})\n")
  else()
    if(italic)
      set(italic true)
    else()
      set(italic false)
    endif()
    string(APPEND _faces
      "FBDASH_FACE(${sym}, \"${family}\", \"${weight}\", ${italic}, \"${psname}\")\n")
  endif()
endforeach()
string(APPEND _asm "    .section .note.GNU-stack,\"\",%progbits\n")
set(FBDASH_FONT_ASM "${CMAKE_BINARY_DIR}/generated/font_data.S")
file(CONFIGURE OUTPUT "${FBDASH_FONT_ASM}" CONTENT "${_asm}")
set_source_files_properties("${FBDASH_FONT_ASM}" PROPERTIES OBJECT_DEPENDS "${FBDASH_FONT_FILES}")
# font/catalogue.cpp includes the table as "font_faces.inc".
set(FBDASH_FONT_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated/font")
file(CONFIGURE OUTPUT "${FBDASH_FONT_GENERATED_DIR}/font_faces.inc" CONTENT "${_faces}")
