! Interfaces of the Fortran bindings of libvoridevedoz: each binding is the C call's name in
! lower case with the prefix "for" (the linker name ends in an underscore), the C call's
! arguments in its order, numbers passed by value and outputs by reference, the C call's
! result. Texts going in are NUL-terminated (trim(name)//c_null_char); texts coming back
! are C pointers (c_f_pointer reads them). Raw data buffers are passed as c_loc of the
! caller's array, whatever its type.
!
! Compile this file with the program (or once, to get its .mod file), then:
!   use voridevedoz
module voridevedoz
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_float, c_int, c_long, c_ptr, &
      c_short
  implicit none
  private :: c_char, c_double, c_float, c_int, c_long, c_ptr, c_short

  interface
    ! ---- open and close; the handle, or a negative code
    function forretrieveopen(diag, server, shot, sub) bind(C, name='forretrieveopen_')
      import :: c_char, c_int
      character(kind=c_char), dimension(*) :: diag, server
      integer(c_int), value :: shot, sub
      integer(c_int) :: forretrieveopen
    end function
    function forretrieveopenwait(diag, server, shot, sub, wait) &
        bind(C, name='forretrieveopenwait_')
      import :: c_char, c_int
      character(kind=c_char), dimension(*) :: diag, server
      integer(c_int), value :: shot, sub, wait
      integer(c_int) :: forretrieveopenwait
    end function
    function forretrieveopendirect(diag, host, path, shot, sub, port) &
        bind(C, name='forretrieveopendirect_')
      import :: c_char, c_int
      character(kind=c_char), dimension(*) :: diag, host, path
      integer(c_int), value :: shot, sub, port
      integer(c_int) :: forretrieveopendirect
    end function
    function forretrieveopendirectwait(diag, host, path, shot, sub, port, wait) &
        bind(C, name='forretrieveopendirectwait_')
      import :: c_char, c_int
      character(kind=c_char), dimension(*) :: diag, host, path
      integer(c_int), value :: shot, sub, port, wait
      integer(c_int) :: forretrieveopendirectwait
    end function
    function forretrieveclose(handle) bind(C, name='forretrieveclose_')
      import :: c_int
      integer(c_int), value :: handle
      integer(c_int) :: forretrieveclose
    end function

    ! ---- versions, messages and sites
    function forretrieveversion() bind(C, name='forretrieveversion_')
      import :: c_ptr
      type(c_ptr) :: forretrieveversion
    end function
    function forretrieveerrormessage(code) bind(C, name='forretrieveerrormessage_')
      import :: c_int, c_ptr
      integer(c_int), value :: code
      type(c_ptr) :: forretrieveerrormessage
    end function
    function forretrievechangesite(site) bind(C, name='forretrievechangesite_')
      import :: c_char, c_int
      character(kind=c_char), dimension(*) :: site
      integer(c_int) :: forretrievechangesite
    end function
    function forretrievegetsite() bind(C, name='forretrievegetsite_')
      import :: c_ptr
      type(c_ptr) :: forretrievegetsite
    end function

    ! ---- shot and channel information and data
    function forretrieveshotinfo(handle, channels, year, month, day, hour, minute, second, &
        management, comment, commentLen, server) bind(C, name='forretrieveshotinfo_')
      import :: c_char, c_int, c_short
      integer(c_int), value :: handle, commentLen
      integer(c_int) :: channels
      integer(c_short) :: year, month, day, hour, minute, second
      character(kind=c_char), dimension(*) :: management, comment, server
      integer(c_int) :: forretrieveshotinfo
    end function
    function forretrievechinfo(handle, ch, dataLength, compLength, paramCount, dataType, &
        imageType, resolution, frames, management, comment, commentLen) &
        bind(C, name='forretrievechinfo_')
      import :: c_char, c_int, c_short
      integer(c_int), value :: handle, ch, commentLen
      integer(c_int) :: dataLength, compLength, frames
      integer(c_short) :: paramCount, dataType, resolution
      character(kind=c_char), dimension(*) :: imageType, management, comment
      integer(c_int) :: forretrievechinfo
    end function
    function forretrievechdata(handle, ch, buffer, size, length) &
        bind(C, name='forretrievechdata_')
      import :: c_int, c_ptr
      integer(c_int), value :: handle, ch, size
      type(c_ptr), value :: buffer
      integer(c_int) :: length
      integer(c_int) :: forretrievechdata
    end function
    function forretrievechparam(handle, ch, n, name, value, type) &
        bind(C, name='forretrievechparam_')
      import :: c_char, c_int
      integer(c_int), value :: handle, ch, n
      character(kind=c_char), dimension(*) :: name, value
      integer(c_int) :: type
      integer(c_int) :: forretrievechparam
    end function
    function forretrievechvolts(handle, ch, values, capacity, count) &
        bind(C, name='forretrievechvolts_')
      import :: c_float, c_int, c_long
      integer(c_int), value :: handle, ch
      real(c_float), dimension(*) :: values
      integer(c_long), value :: capacity
      integer(c_int) :: count
      integer(c_int) :: forretrievechvolts
    end function
    function forretrievechvoltsdbl(handle, ch, values, capacity, count) &
        bind(C, name='forretrievechvoltsdbl_')
      import :: c_double, c_int, c_long
      integer(c_int), value :: handle, ch
      real(c_double), dimension(*) :: values
      integer(c_long), value :: capacity
      integer(c_int) :: count
      integer(c_int) :: forretrievechvoltsdbl
    end function

    ! ---- frames of image channels
    function forretrieveframeinfo(handle, ch, frame, dataLength, imageType, width, height) &
        bind(C, name='forretrieveframeinfo_')
      import :: c_char, c_int
      integer(c_int), value :: handle, ch, frame
      integer(c_int) :: dataLength, width, height
      character(kind=c_char), dimension(*) :: imageType
      integer(c_int) :: forretrieveframeinfo
    end function
    function forretrieveframeinfo2(handle, ch, frame, dataLength, imageType, width, height) &
        bind(C, name='forretrieveframeinfo2_')
      import :: c_char, c_int
      integer(c_int), value :: handle, ch, frame
      integer(c_int) :: dataLength, width, height
      character(kind=c_char), dimension(*) :: imageType
      integer(c_int) :: forretrieveframeinfo2
    end function
    function forretrieveframedata(handle, ch, frame, buffer, size, length) &
        bind(C, name='forretrieveframedata_')
      import :: c_int, c_ptr
      integer(c_int), value :: handle, ch, frame, size
      type(c_ptr), value :: buffer
      integer(c_int) :: length
      integer(c_int) :: forretrieveframedata
    end function

    ! ---- timing modules; the second argument of the data calls is not used (c_null_char)
    function forretrievegetdtsinfo(diag, shot, subShot, unused4, unused5, unused6, unused7, &
        unused8, unused9, unused10, unused11, unused12, kind, host, module, trigCh, clkCh, &
        clockValue, sampling, server, firstCh, lastCh, clockSource) &
        bind(C, name='forretrievegetdtsinfo_')
      import :: c_char, c_int, c_short
      character(kind=c_char), dimension(*) :: diag, kind, host, module, server, clockSource
      integer(c_int), value :: shot
      integer(c_short), value :: subShot, firstCh, lastCh
      integer(c_int) :: unused4, clockValue, sampling
      integer(c_short) :: unused5, unused6, unused7, unused8, unused9, unused10, unused11, &
          unused12, trigCh, clkCh
      integer(c_int) :: forretrievegetdtsinfo
    end function
    function forretrievegetdtsdata(server, unused, times, trigKind, host, module, &
        trigChannel, clkChannel, clockValue, count, shot, subShot, clockSource, quiet, &
        cycle, delay) bind(C, name='forretrievegetdtsdata_')
      import :: c_char, c_float, c_int, c_short
      character(kind=c_char), dimension(*) :: server, unused, trigKind, host, module, &
          clockSource
      real(c_float), dimension(*) :: times
      integer(c_short), value :: trigChannel, clkChannel, subShot, quiet
      integer(c_int), value :: clockValue, count, shot
      real(c_float) :: cycle, delay
      integer(c_int) :: forretrievegetdtsdata
    end function
    function forretrievegetdtsdatadbl(server, unused, times, trigKind, host, module, &
        trigChannel, clkChannel, clockValue, count, shot, subShot, clockSource, quiet, &
        cycle, delay) bind(C, name='forretrievegetdtsdatadbl_')
      import :: c_char, c_double, c_int, c_short
      character(kind=c_char), dimension(*) :: server, unused, trigKind, host, module, &
          clockSource
      real(c_double), dimension(*) :: times
      integer(c_short), value :: trigChannel, clkChannel, subShot, quiet
      integer(c_int), value :: clockValue, count, shot
      real(c_double) :: cycle, delay
      integer(c_int) :: forretrievegetdtsdatadbl
    end function
  end interface
end module
