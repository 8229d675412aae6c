# Speaks a text with tts_tool say into a WAV file and checks it with soxi and
# sox: 24000 Hz, mono, a whole number of 1920-sample frames, peak at most 1.
#   cmake -DTOOL=... -DROOT=... -DOUT=... -P say_wav_check.cmake
execute_process(COMMAND "${TOOL}" say --lang en "tts_root=${ROOT}" voice=quavel_tarvo
                        --text "Hello there. How are you today?" --out "${OUT}"
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tts_tool say failed: ${said}")
endif()
execute_process(COMMAND soxi -r "${OUT}" OUTPUT_VARIABLE rate OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND soxi -c "${OUT}" OUTPUT_VARIABLE channels OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND soxi -s "${OUT}" OUTPUT_VARIABLE samples OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND sox "${OUT}" -n stat ERROR_VARIABLE stat)
string(REGEX MATCH "Maximum amplitude: *([0-9.]+)" _ "${stat}")
set(peak "${CMAKE_MATCH_1}")
math(EXPR frames "${samples} / 1920")
math(EXPR rest "${samples} % 1920")
if(NOT rate STREQUAL "24000" OR NOT channels STREQUAL "1" OR NOT rest EQUAL 0 OR frames EQUAL 0 OR peak STREQUAL ""
   OR peak GREATER 1)
  message(FATAL_ERROR "rate=${rate} channels=${channels} samples=${samples} peak=${peak}")
endif()
message(STATUS "rate=${rate} channels=${channels} frames=${frames} peak=${peak}")
