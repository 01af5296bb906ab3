"""The SQL Server versions the stand-in can play (--profile).

Each profile says how the server introduces itself (PRELOGIN and LOGINACK versions,
@@VERSION, @@MICROSOFTVERSION, SERVERPROPERTY) and which T-SQL it understands.  The
version numbers are the last service packs of each release as listed in Microsoft's
KB 321185 ("Determine which version and edition of SQL Server Database Engine is
running"); @@MICROSOFTVERSION is major * 2^24 + minor * 2^16 + build.
"""


class Profile:
    def __init__(self, name, major, minor, build, revision, product_version, product_level,
                 version_text, loginack_tds, cmptlevel, year):
        self.name = name
        self.major = major
        self.minor = minor
        self.build = build
        self.revision = revision
        self.product_version = product_version      # SERVERPROPERTY('ProductVersion')
        self.product_level = product_level          # SERVERPROPERTY('ProductLevel')
        self.version_text = version_text            # @@VERSION
        self.loginack_tds = loginack_tds            # highest TDS version the server speaks
        self.cmptlevel = cmptlevel                  # compatibility level of its databases
        self.year = year

    @property
    def microsoft_version(self):
        return (self.major << 24) | (self.minor << 16) | self.build

    @property
    def prog_version(self):
        """ProgVersion of LOGINACK and the VERSION option of PRELOGIN: major, minor, build
        (big-endian 16 bits)."""
        return bytes([self.major, self.minor, (self.build >> 8) & 0xFF, self.build & 0xFF])

    @property
    def tds_max(self):
        return self.loginack_tds >> 24            # 0x71 .. 0x74

    # What the version's T-SQL has.
    @property
    def has_max_types(self):                     # varchar(max), nvarchar(max), varbinary(max)
        return self.year >= 2005

    @property
    def has_hashbytes(self):
        return self.year >= 2005

    @property
    def has_try_catch(self):
        return self.year >= 2005

    @property
    def has_output(self):
        return self.year >= 2005

    @property
    def has_ranking(self):                       # ROW_NUMBER(), RANK() ... OVER
        return self.year >= 2005

    @property
    def has_cte(self):
        return self.year >= 2005

    @property
    def has_sys_views(self):                     # sys.databases and the other catalog views
        return self.year >= 2005

    @property
    def has_multirow_values(self):               # INSERT ... VALUES (...), (...)
        return self.year >= 2008

    @property
    def hashbytes_limit(self):
        """Bytes of HASHBYTES input allowed: 8000 before SQL Server 2016, none since."""
        return 8000 if self.year < 2016 else None

    @property
    def old_messages(self):
        """SQL Server 2000 words some messages differently: a syntax error is 170
        "Line n: Incorrect syntax near ..." and an unknown function "is not a recognized
        function name"."""
        return self.year < 2005


STAND_IN = ' (SQL Server stand-in on SQLite)'

PROFILES = {
    '2000': Profile(
        '2000', 8, 0, 2039, 0, '8.00.2039', 'SP4',
        'Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) \n\tMay  3 2005 23:18:38 \n'
        '\tCopyright (c) 1988-2003 Microsoft Corporation\n'
        '\tStandard Edition on Windows NT 5.2 (Build 3790: Service Pack 2)' + STAND_IN + '\n',
        0x71000001, 80, 2000),
    '2005': Profile(
        '2005', 9, 0, 5000, 0, '9.00.5000.00', 'SP4',
        'Microsoft SQL Server 2005 - 9.00.5000.00 (Intel X86) \n\tDec 10 2010 10:56:29 \n'
        '\tCopyright (c) 1988-2005 Microsoft Corporation\n'
        '\tStandard Edition on Windows NT 5.2 (Build 3790: Service Pack 2)' + STAND_IN + '\n',
        0x72090002, 90, 2005),
    '2008r2': Profile(
        '2008r2', 10, 50, 6000, 34, '10.50.6000.34', 'SP3',
        'Microsoft SQL Server 2008 R2 (SP3) - 10.50.6000.34 (X64) \n\tAug 19 2014 12:21:34 \n'
        '\tCopyright (c) Microsoft Corporation\n'
        '\tStandard Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: Service Pack 1)' + STAND_IN + '\n',
        0x730B0003, 100, 2008),
    '2019': Profile(
        '2019', 15, 0, 2000, 5, '15.0.2000.5', 'RTM',
        'Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n\tSep 24 2019 13:48:23 \n'
        '\tCopyright (C) 2019 Microsoft Corporation\n'
        '\tStandard Edition (64-bit) on Windows Server 2019 Standard 10.0 <X64> (Build 17763: )'
        + STAND_IN + '\n',
        0x74000004, 150, 2019),
}

NEWEST = '2019'


def get(name):
    return PROFILES[(name or NEWEST).lower()]
