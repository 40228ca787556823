! Reads one channel of a shot in volts through the Fortran bindings of libvoridevedoz and
! prints its size, first values, sum and range.
!
!   retrieve_volts [DIAG SHOT SUBSHOT CHANNEL]     (default: Bolometer 12345 2 1)
!
! The bindings' interfaces come from the module voridevedoz, installed as
! include/voridevedoz/voridevedoz.f90 (compiled with the program): the C calls' arguments in
! their order, numbers by value; texts are passed NUL-terminated. The library finds the
! shot through the index database named by INDEXSERVERNAME (or the settings file).
program retrieve_volts
  use, intrinsic :: iso_c_binding
  use voridevedoz
  implicit none

  character(len=64) :: diag = 'Bolometer', arg
  integer(c_int) :: shot = 12345, sub = 2, ch = 1
  integer(c_int) :: handle, rc, dataLength, compLength, frames, count
  integer(c_short) :: paramCount, dataType, resolution
  character(kind=c_char, len=256) :: imageType, management, comment
  real(c_double), allocatable :: volts(:)

  if (command_argument_count() >= 4) then
    call get_command_argument(1, diag)
    call get_command_argument(2, arg)
    read (arg, *) shot
    call get_command_argument(3, arg)
    read (arg, *) sub
    call get_command_argument(4, arg)
    read (arg, *) ch
  end if

  print '(2a)', 'library ', ctext(forretrieveversion())
  handle = forretrieveopen(trim(diag)//c_null_char, c_null_char, shot, sub)
  if (handle < 0) call fail('forretrieveopen', handle)

  rc = forretrievechinfo(handle, ch, dataLength, compLength, paramCount, dataType, &
                         imageType, resolution, frames, management, comment, &
                         int(len(comment), c_int))
  if (rc /= 0) call fail('forretrievechinfo', rc)
  print '(a,i0,a,i0,a,i0,a,i0,3a)', 'shot ', shot, '-', sub, ' channel ', ch, ': ', &
      dataLength, ' bytes of ', ftext(imageType), ' samples'

  ! At most one value per 2 bytes: the channel's samples are 16 bits wide.
  allocate (volts(max(1, dataLength / 2)))
  rc = forretrievechvoltsdbl(handle, ch, volts, int(size(volts), c_long), count)
  if (rc /= 0) call fail('forretrievechvoltsdbl', rc)
  print '(a,i0,a,4f10.6)', 'volts: ', count, ' values, the first ', volts(1:min(4, count))
  print '(a,f0.6,a,f0.6,a,f0.6)', 'volts sum ', sum(volts(1:count)), ', from ', &
      minval(volts(1:count)), ' to ', maxval(volts(1:count))

  rc = forretrieveclose(handle)
  if (rc /= 0) call fail('forretrieveclose', rc)

contains

  ! A NUL-terminated C text as a Fortran string.
  function ctext(p) result(s)
    type(c_ptr), intent(in) :: p
    character(len=:), allocatable :: s
    character(kind=c_char), pointer :: chars(:)
    integer :: n, i
    if (.not. c_associated(p)) then
      s = ''
      return
    end if
    call c_f_pointer(p, chars, [4096])
    n = 0
    do while (n < 4096)
      if (chars(n + 1) == c_null_char) exit
      n = n + 1
    end do
    allocate (character(len=n) :: s)
    do i = 1, n
      s(i:i) = chars(i)
    end do
  end function

  ! A Fortran buffer that the library filled with a NUL-terminated text.
  function ftext(buffer) result(s)
    character(len=*), intent(in) :: buffer
    character(len=:), allocatable :: s
    integer :: n
    n = index(buffer, c_null_char) - 1
    if (n < 0) n = len_trim(buffer)
    s = buffer(1:n)
  end function

  subroutine fail(what, code)
    character(len=*), intent(in) :: what
    integer(c_int), intent(in) :: code
    print '(3a,i0,2a)', 'retrieve_volts: ', what, ': ', code, ' ', &
        ctext(forretrieveerrormessage(code))
    stop 1
  end subroutine

end program
