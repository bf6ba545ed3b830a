# vlxi_check_layers(): stops the configuration where a source includes a header of a layer above
# its own, so that the block diagram in ARCHITECTURE.md stays true as files are added.
#
# The layers, lowest first: platform (the PC rebuilt), engine, patterns, console, then the
# composition root and the tools. A file may include its own layer and the ones below. Inside
# platform, only host/ and fake/ (the two faces) may include a face; nothing above platform
# includes a header of the host machine's libraries or of Linux. The design's own calls upward
# (the start sequence running the main loop, the file commands prompting on the message line,
# and so on) are listed one by one below, each as "file -> header"; a list entry that no longer
# stands stops the configuration too, so the list is always exactly what the tree does.
set(VLXI_UPWARD_INCLUDES
  # The command line's help text and errors are printed on the console.
  "engine/command_line.cpp -> console/console.h"
  # Start and end: the screen is drawn, the main loop runs, the live modes start off.
  "engine/start_end.cpp -> console/console.h"
  "engine/start_end.cpp -> console/main_loop.h"
  "engine/start_end.cpp -> console/screen.h"
  "engine/start_end.cpp -> patterns/slots.h"
  # The delay and speed keys redraw their panels; the tick mirrors the lamps on screen.
  "engine/playback.cpp -> console/console.h"
  "engine/playback.cpp -> console/screen.h"
  # The tick plays the random reserve's steps only in random mode, a flag of the slots.
  "engine/playback.cpp -> patterns/slots.h"
  # The file commands prompt, report on the message line and redraw what they changed.
  "patterns/pattern_files.cpp -> console/console.h"
  "patterns/pattern_files.cpp -> console/main_loop.h"
  "patterns/pattern_files.cpp -> console/pattern_view.h"
  "patterns/pattern_files.cpp -> console/screen.h"
  "patterns/program_files.cpp -> console/console.h"
  "patterns/program_files.cpp -> console/main_loop.h"
  "patterns/program_files.cpp -> console/pattern_view.h"
  "patterns/program_files.cpp -> console/screen.h"
  # A slot load shows its name and directions.
  "patterns/slots.cpp -> console/screen.h")

# The rank of the layer a path lies in, or -1 outside the layers.
function(vlxi_layer_rank path out)
  if(path MATCHES "^platform/")
    set(rank 0)
  elseif(path MATCHES "^engine/")
    set(rank 1)
  elseif(path MATCHES "^patterns/")
    set(rank 2)
  elseif(path MATCHES "^console/")
    set(rank 3)
  elseif(path MATCHES "^(app|tools)/")
    set(rank 4)
  else()
    set(rank -1)
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

function(vlxi_check_layers)
  set(root ${PROJECT_SOURCE_DIR})
  file(GLOB_RECURSE sources RELATIVE ${root} ${root}/platform/*.cpp ${root}/platform/*.h
       ${root}/engine/*.cpp ${root}/engine/*.h ${root}/patterns/*.cpp ${root}/patterns/*.h
       ${root}/console/*.cpp ${root}/console/*.h)
  set(found "")
  set(faults "")
  foreach(source ${sources})
    vlxi_layer_rank(${source} own)
    set(face OFF)
    if(source MATCHES "^platform/(host|fake)/")
      set(face ON)
    endif()
    file(STRINGS ${root}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${lines})
      if(line MATCHES "\"([^\"]+)\"")
        set(header ${CMAKE_MATCH_1})
        vlxi_layer_rank(${header} theirs)
        set(upward OFF)
        if(theirs GREATER own)
          set(upward ON)
        elseif(header MATCHES "^platform/(host|fake)/" AND NOT face)
          set(upward ON)
        endif()
        if(upward)
          set(arrow "${source} -> ${header}")
          list(APPEND found "${arrow}")
          if(NOT arrow IN_LIST VLXI_UPWARD_INCLUDES)
            list(APPEND faults "${arrow} runs upward")
          endif()
        endif()
      elseif(own GREATER 0 AND line MATCHES
             "<(unistd|fcntl|termios|poll|signal|curses|ncurses|ncursesw/|term\\.h|sys/|linux/|lo/|ola/|boost/|ableton/|asio|ieee1284|pulse/|jack/|dbus/|netinet/|arpa/|qm-dsp/)")
        list(APPEND faults "${source} includes a host header: ${line}")
      endif()
    endforeach()
  endforeach()
  foreach(arrow ${VLXI_UPWARD_INCLUDES})
    if(NOT arrow IN_LIST found)
      list(APPEND faults "${arrow} is listed in cmake/layers.cmake but no longer stands: strike it")
    endif()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " shown)
    message(FATAL_ERROR "Includes against the layers (ARCHITECTURE.md):\n  ${shown}\n"
            "Call downward, or hand the upper layer's work in through a hook it sets; a call the "
            "design itself makes upward is listed in cmake/layers.cmake.")
  endif()
endfunction()
