# vxtb's video out read by its real consumers: ffprobe counts the frames of
# a YUV4MPEG2 stream and reads its size, rate and field order; ffmpeg encodes
# the stream from a pipe as a host would; and a --picture capture is decoded
# back to pixels.
#   -DVXTB=path -DEMULATOR=cmd -DFFPROBE=path -DFFMPEG=path -DOUT=dir -DCASE=name
set(probe -v error -count_frames -show_entries stream=width,height,pix_fmt,field_order,r_frame_rate,nb_read_frames
    -of compact=nokey=0)

function(expect what text regex)
    if(NOT text MATCHES "${regex}")
        message(FATAL_ERROR "${what}: '${text}' does not match '${regex}'")
    endif()
endfunction()

# vxtb ARGS... | CONSUMER...: both must succeed; the consumer's output in `out`.
function(pipe)
    cmake_parse_arguments(P "" "" "VXTB;TO" ${ARGN})
    execute_process(COMMAND ${EMULATOR} ${VXTB} ${P_VXTB} COMMAND ${P_TO}
                    RESULTS_VARIABLE status OUTPUT_VARIABLE o ERROR_VARIABLE e)
    if(NOT status STREQUAL "0;0")
        message(FATAL_ERROR "vxtb ${P_VXTB} | ${P_TO}: exit ${status}\n${o}\n${e}")
    endif()
    set(out "${o}" PARENT_SCOPE)
    set(err "${e}" PARENT_SCOPE)
endfunction()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE o ERROR_VARIABLE e)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGN}: exit ${status}\n${o}\n${e}")
    endif()
    set(out "${o}" PARENT_SCOPE)
    set(err "${e}" PARENT_SCOPE)
endfunction()

if(CASE STREQUAL "stdout_interlaced")
    # Continuous capture to standard output: 768 x 576, 25 frames/s,
    # interleaved fields top first; the report goes to stderr.
    pipe(VXTB capture --continuous 6 --out - TO ${FFPROBE} ${probe} -i -)
    expect("ffprobe" "${out}"
        "width=768\\|height=576\\|pix_fmt=yuv420p\\|field_order=tt\\|r_frame_rate=25/1\\|nb_read_frames=6\n")
    expect("report" "${err}" "\nverified: +6 of 6 frames, 576 lines each, frames [0-9]+ to [0-9]+, fields 0/1 interleaved\nwrote: +standard output \\(YUV4MPEG2 768 x 576, 25 frames/s, interlaced, top field first, sample aspect 1:1, 6 frames\\)\n")
elseif(CASE STREQUAL "file_field_high")
    # One-shot slots of one field each (4101, scan mode 0) into a .y4m file.
    file(REMOVE ${OUT}/fields.y4m)
    run(${EMULATOR} ${VXTB} capture --board 4101 --frames 3 --out ${OUT}/fields.y4m)
    run(${FFPROBE} ${probe} ${OUT}/fields.y4m)
    expect("ffprobe" "${out}"
        "width=768\\|height=275\\|pix_fmt=yuv420p\\|field_order=progressive\\|r_frame_rate=25/1\\|nb_read_frames=3\n")
    # A row is a field's line: ffmpeg shows the samples twice as high as
    # wide, so the picture is not squashed.
    run(${FFPROBE} -v error -show_entries stream=sample_aspect_ratio,display_aspect_ratio -of compact=p=0:nk=0
        ${OUT}/fields.y4m)
    expect("ffprobe aspect" "${out}" "^sample_aspect_ratio=1:2\\|display_aspect_ratio=384:275\n")
elseif(CASE STREQUAL "progressive_720p")
    # 60 frames/s, each engine frame two of them (one per field register):
    # a picture every other source frame, 30 a second.
    pipe(VXTB capture --board 4104 --source 750p --continuous 4 --out - TO ${FFPROBE} ${probe} -i -)
    expect("ffprobe" "${out}"
        "width=1280\\|height=720\\|pix_fmt=yuv420p\\|field_order=progressive\\|r_frame_rate=30/1\\|nb_read_frames=4\n")
elseif(CASE STREQUAL "ffmpeg_encodes_pipe")
    # vxtb capture ... --out - | ffmpeg -i - out.mp4, then the file read back.
    file(REMOVE ${OUT}/piped.mp4)
    pipe(VXTB capture --continuous 5 --out - TO ${FFMPEG} -v error -y -i - -c:v mpeg4 ${OUT}/piped.mp4)
    run(${FFPROBE} ${probe} ${OUT}/piped.mp4)
    expect("ffprobe" "${out}" "width=768\\|height=576\\|.*nb_read_frames=5\n")
elseif(CASE STREQUAL "picture_in")
    # A red and blue picture: left half red, right half blue, 320 x 240.
    file(REMOVE ${OUT}/red_blue.png ${OUT}/shown.png)
    run(${FFMPEG} -v error -y -f lavfi -i color=c=red:s=160x240 -f lavfi -i color=c=blue:s=160x240
        -filter_complex hstack -frames:v 1 ${OUT}/red_blue.png)
    run(${EMULATOR} ${VXTB} capture --picture ${OUT}/red_blue.png --out ${OUT}/shown.png)
    expect("report" "${out}" "\nverified: +576/576 lines, frame [0-9]+, fields 0/1 interleaved\n")
    # Pixels 200 and 600 of row 300: the picture scaled to 768 x 576.
    foreach(x 200 600)
        run(${FFMPEG} -v error -i ${OUT}/shown.png -vf crop=1:1:${x}:300 -f rawvideo -pix_fmt rgb24 ${OUT}/pixel${x}.rgb -y)
        file(READ ${OUT}/pixel${x}.rgb px HEX)
        set(px${x} ${px})
    endforeach()
    expect("pixel 200" "${px200}" "^[ef][0-9a-f]0[0-9]0[0-9]$")
    expect("pixel 600" "${px600}" "^0[0-9]0[0-9][ef][0-9a-f]$")
    # Without the marker the picture is unchecked, and it starts at the first pixel.
    run(${EMULATOR} ${VXTB} capture --picture ${OUT}/red_blue.png --marker off --out ${OUT}/shown.png)
    expect("report" "${out}" "\nverified: +unchecked \\(--marker off: the lines carry no marker\\)\n")
    run(${FFMPEG} -v error -i ${OUT}/shown.png -vf crop=1:1:0:0 -f rawvideo -pix_fmt rgb24 ${OUT}/pixel0.rgb -y)
    file(READ ${OUT}/pixel0.rgb px HEX)
    expect("pixel 0 without marker" "${px}" "^[ef][0-9a-f]0[0-9]0[0-9]$")
elseif(CASE STREQUAL "png_levels")
    # The zlib stream's header names its level: 78 9c for the default (6) of a
    # single picture, 78 01 for the fastest (1) when several files are written.
    # It follows the signature (8), IHDR (25) and IDAT's length and type (8).
    file(REMOVE ${OUT}/level.png ${OUT}/levels-0.png ${OUT}/levels-1.png)
    run(${EMULATOR} ${VXTB} capture --out ${OUT}/level.png)
    run(${EMULATOR} ${VXTB} capture --frames 2 --out ${OUT}/levels.png)
    file(READ ${OUT}/level.png one OFFSET 41 LIMIT 2 HEX)
    file(READ ${OUT}/levels-1.png many OFFSET 41 LIMIT 2 HEX)
    expect("one picture" "${one}" "^789c$")
    expect("several" "${many}" "^7801$")
    # Both decode to the same picture size.
    run(${FFPROBE} -v error -show_entries stream=width,height -of compact ${OUT}/levels-1.png)
    expect("ffprobe" "${out}" "width=768\\|height=576")
else()
    message(FATAL_ERROR "unknown CASE ${CASE}")
endif()
